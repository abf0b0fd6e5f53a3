#include "shell/dialogs/programme_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessaly {

ProgrammeDialog::ProgrammeDialog(const std::vector<TsProgramChoice>& choices, const QString& why, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Choose Programme");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(why + "\n\nThe program tables of this stream list these programmes:", this);
  text->setWordWrap(true);
  layout->addWidget(text);
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Programme", "Video", "Audio"});
  for (size_t i = 0; i < choices.size(); ++i) {
    const TsProgramChoice& c = choices[i];
    QStringList audio;
    for (const std::string& a : c.audio) audio << QString::fromStdString(a);
    auto* item = new QTreeWidgetItem(list_, {QString::number(c.program_number),
                                             QString("PID %1").arg(QString::number(c.video_pid, 16).toUpper()),
                                             audio.isEmpty() ? QString("none") : audio.join(", ")});
    item->setData(0, Qt::UserRole, int(i));
    if (i == 0) list_->setCurrentItem(item);
  }
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(520, 240);
}

int ProgrammeDialog::chosen() const {
  const QTreeWidgetItem* item = list_->currentItem();
  return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

}  // namespace tessaly
