/*
 * Shows the titles of a DVD folder as rows of text and returns the number of the selected one.
 * DvdTitleRow() makes the texts; the shared choice list does the selection and the buttons.
 */
#include "shell/dialogs/dvd_title_dialog.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/dialogs/choice_list.h"

namespace tessaly {

// Without a title set both lists stay empty and show as "-". A stream without a language keeps its
// place, as in "- ac3".
QStringList DvdTitleRow(const DvdStructure& dvd, const DvdTitle& t) {
  QStringList audio, subtitles;
  if (const DvdTitleSet* ts = dvd.TitleSetOf(t)) {
    for (const DvdAudioStream& a : ts->audio)
      audio << QString::fromStdString((a.language.empty() ? "-" : a.language) + " " + a.format);
    for (const DvdSubpictureStream& s : ts->subpictures)
      subtitles << QString::fromStdString(s.language.empty() ? "-" : s.language);
  }
  return {QString::number(t.number), QString::fromStdString(FormatDvdDuration(t.duration_ms)),
          QString::number(t.chapter_cells.size()), audio.isEmpty() ? "-" : audio.join(", "),
          subtitles.isEmpty() ? "-" : subtitles.join(", ")};
}

DvdTitleDialog::DvdTitleDialog(const DvdStructure& dvd, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Open DVD"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(dvd.folder), this));
  ChoiceRows rows;
  for (const DvdTitle& t : dvd.titles) rows.emplace_back(DvdTitleRow(dvd, t), t.number);
  // Rows are matched by title number, so dvd.longest has to be a number too, not an index.
  list_ = AddChoiceList(this, layout, {"Title", "Duration", "Chapters", "Audio", "Subtitles"}, rows, dvd.longest);
  resize(560, 260);
}

// 0 means that no row is selected.
int DvdTitleDialog::chosenTitle() const { return ChosenNumber(list_, 0); }

}  // namespace tessaly
