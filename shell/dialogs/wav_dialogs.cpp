#include "shell/dialogs/wav_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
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
  if (!CheckWavFormat(source)) {
    UnsupportedWavDialog(parent).exec();
    return false;
  }
  const std::string base = AskFileName(parent, FileKind::SaveWav);
  if (base.empty()) return false;
  DelayDialog delay(parent);
  delay.exec();
  entry = WavJobEntry{source, base, delay.delay()};
  return true;
}

WavFileListDialog::WavFileListDialog(WavJob& job, QWidget* parent) : QDialog(parent), job_(job) {
  job_.entries.clear();
  setWindowTitle("File List");
  list_ = new QListWidget(this);
  list_->setObjectName("files");
  list_->setMinimumSize(460, 160);
  auto* add = new QPushButton("ADD", this);
  auto* del = new QPushButton("DEL", this);
  auto* ok = new QPushButton("OK", this);
  add->setObjectName("add");
  del->setObjectName("del");
  ok->setObjectName("ok");
  for (QPushButton* b : {add, del}) b->setAutoDefault(false);
  ok->setDefault(true);
  connect(add, &QPushButton::clicked, this, &WavFileListDialog::Add);
  connect(del, &QPushButton::clicked, this, &WavFileListDialog::Delete);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add);
  buttons->addWidget(del);
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(buttons);
}

void WavFileListDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (first_show_) QTimer::singleShot(0, this, &WavFileListDialog::Add);
  first_show_ = false;
}

void WavFileListDialog::Add() {
  if (job_.entries.size() >= size_t(kMaxWavJobEntries)) return;  // the list is full
  WavJobEntry entry;
  if (!AskWavEntry(this, {}, entry)) return;
  list_->addItem(QString::fromStdString(WavListLine(entry.source, entry.delay_ms)));
  job_.entries.push_back(std::move(entry));
  list_->setCurrentRow(list_->count() - 1);
}

void WavFileListDialog::Delete() {
  const int row = list_->currentRow();
  if (row < 0 || row >= int(job_.entries.size()) || !list_->currentItem() || !list_->currentItem()->isSelected())
    return;
  job_.entries.erase(job_.entries.begin() + row);
  delete list_->takeItem(row);
  list_->setCurrentRow(std::min(row, list_->count() - 1));
}

}  // namespace tessaly
