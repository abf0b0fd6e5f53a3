#include "shell/dialogs/dvd_title_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessaly {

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
  setWindowTitle("Open DVD");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(dvd.folder), this));
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({"Title", "Duration", "Chapters", "Audio", "Subtitles"});
  for (const DvdTitle& t : dvd.titles) {
    auto* item = new QTreeWidgetItem(list_, DvdTitleRow(dvd, t));
    item->setData(0, Qt::UserRole, t.number);
    if (t.number == dvd.longest) list_->setCurrentItem(item);
  }
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(560, 260);
}

int DvdTitleDialog::chosenTitle() const {
  const QTreeWidgetItem* item = list_->currentItem();
  return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

}  // namespace tessaly
