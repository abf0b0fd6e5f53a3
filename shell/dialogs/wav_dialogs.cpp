/*
 * Collects WAV jobs, each made of a source, an output name and a delay. AskWavEntry runs the steps
 * in order and fills the entry only at the end; WavFileListDialog appends the result to the job
 * and to the visible list. Row n of the list is entry n of the job, so both are always changed
 * together.
 */
#include "shell/dialogs/wav_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "audio/wav/wav_reader.h"
#include "shell/dialog_rules.h"
#include "shell/file_dialogs.h"

namespace tessaly {

UnsupportedWavDialog::UnsupportedWavDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Unsupported WAV Format");
  auto* text = new QLabel("Support 16-bit 48/44.1KHz Stereo LPCM Only !", this);
  text->setObjectName("text");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(buttons);
}

DelayDialog::DelayDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Delay Compensation");
  field_ = new QLineEdit("0", this);
  field_->setObjectName("delay");
  field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance("-00000000") + 16);
  // The "0" starts out selected, so typing replaces it.
  field_->selectAll();
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(field_);
  row->addWidget(new QLabel("ms", this));
  row->addStretch();
  row->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Input the DELAY value from filename", this));
  layout->addLayout(row);
}

int DelayDialog::delay() const { return ParseDelay(field_->text().toStdString()); }

bool AskWavEntry(QWidget* parent, std::string source, WavJobEntry& entry) {
  if (source.empty()) source = AskFileName(parent, FileKind::OpenWav);
  if (source.empty()) return false;
  // Checked before the output name is asked for, so a refused file costs the user no further
  // dialogs.
  if (!CheckWavFormat(source)) {
    UnsupportedWavDialog(parent).exec();
    return false;
  }
  const std::string base = AskFileName(parent, FileKind::SaveWav);
  if (base.empty()) return false;
  DelayDialog delay(parent);
  // The result is ignored because DelayDialog turns reject into accept: there is no way to cancel
  // at this step.
  delay.exec();
  entry = WavJobEntry{source, base, delay.delay()};
  return true;
}

WavFileListDialog::WavFileListDialog(WavJob& job, QWidget* parent) : ListDialog(parent), job_(job) {
  // The visible list starts empty, so the job must too, or rows and entries would not match.
  job_.entries.clear();
}

void WavFileListDialog::Add() {
  if (job_.entries.size() >= size_t(kMaxWavJobEntries)) return;  // the list is full
  WavJobEntry entry;
  if (!AskWavEntry(this, {}, entry)) return;
  // The line is built before the entry is moved from, since the move may leave its source name
  // empty.
  list()->addItem(QString::fromStdString(WavListLine(entry.source, entry.delay_ms)));
  job_.entries.push_back(std::move(entry));
  list()->setCurrentRow(list()->count() - 1);
}

void WavFileListDialog::Delete() {
  const int row = list()->currentRow();
  // A row can be current without being selected, and then nothing is deleted.
  if (row < 0 || row >= int(job_.entries.size()) || !list()->currentItem() || !list()->currentItem()->isSelected())
    return;
  job_.entries.erase(job_.entries.begin() + row);
  // takeItem passes ownership to the caller, so the item has to be deleted here.
  delete list()->takeItem(row);
  // Deleting row 2 of three leaves two, and min(2, 1) picks the new last row; an emptied list
  // gives -1, meaning no current row.
  list()->setCurrentRow(std::min(row, list()->count() - 1));
}

}  // namespace tessaly
