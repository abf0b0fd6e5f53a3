/*
 * Lists the programmes of a transport stream below the reason for asking, and returns the selected
 * one as an index into the caller's vector.
 */
#include "shell/dialogs/programme_dialog.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/dialogs/choice_list.h"

namespace tessaly {

ProgrammeDialog::ProgrammeDialog(const std::vector<TsProgramChoice>& choices, const QString& why, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Choose Programme"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(why + "\n\nThe program tables of this stream list these programmes:", this);
  text->setWordWrap(true);
  layout->addWidget(text);
  ChoiceRows rows;
  for (size_t i = 0; i < choices.size(); ++i) {
    const TsProgramChoice& c = choices[i];
    QStringList audio;
    for (const std::string& a : c.audio) audio << QString::fromStdString(a);
    // The programme number is shown in decimal, the video PID in upper-case hexadecimal: 256 reads
    // as "PID 100".
    rows.emplace_back(QStringList{QString::number(c.program_number),
                                  QString("PID %1").arg(QString::number(c.video_pid, 16).toUpper()),
                                  audio.isEmpty() ? QString("none") : audio.join(", ")},
                      int(i));
  }
  // Each row's number is its index, so 0 selects the first programme.
  list_ = AddChoiceList(this, layout, {"Programme", "Video", "Audio"}, rows, 0);
  resize(520, 240);
}

// 0 also comes back when no row is selected, so for an empty vector it is not a valid index.
int ProgrammeDialog::chosen() const { return ChosenNumber(list_, 0); }

}  // namespace tessaly
