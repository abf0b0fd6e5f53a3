/*
 * Collects WAV jobs one entry at a time. AskWavEntry carries a file through the add step, which
 * ends early when a name is missing, the format check fails or the finished entry collides with
 * the listed ones. The list dialog runs that step for ADD and changes its rows and the job's
 * entries together, so one row number indexes both.
 */
#include "shell/dialogs/wav_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "audio/wav/wav_reader.h"
#include "shell/file_dialogs.h"

namespace tessaly {

UnsupportedWavDialog::UnsupportedWavDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Unsupported WAV Format"));
  auto* text = new QLabel(kUnsupportedWavText, this);
  text->setObjectName("text");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(buttons);
}

DelayDialog::DelayDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Delay Compensation"));
  field_ = new QLineEdit("0", this);
  field_->setObjectName("delay");
  field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance("-00000000") + 16);
  // The "0" starts out selected, so the first digit typed replaces it.
  field_->selectAll();
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(field_);
  row->addWidget(new QLabel(tr("ms"), this));
  row->addStretch();
  row->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Input the DELAY value from filename"), this));
  layout->addLayout(row);
}

int DelayDialog::delay() const { return WavDelayFromText(field_->text().toStdString()); }

bool AskWavEntry(QWidget* parent, std::string source, WavJobEntry& entry, const std::vector<WavJobEntry>& list,
                 const Settings& settings) {
  if (source.empty()) source = AskFileName(parent, FileKind::OpenWav);
  if (source.empty()) return false;
  if (!CheckWavFormat(source)) {
    UnsupportedWavDialog(parent).exec();
    return false;
  }
  const std::string base = AskFileName(parent, FileKind::SaveWav, nullptr, source);
  if (base.empty()) return false;
  DelayDialog delay(parent);
  // The result needs no check, because this dialog's reject also accepts.
  delay.exec();
  entry = WavJobEntry{source, base, delay.delay()};
  // The check runs on a copy that includes the new entry, so the caller's list stays as it was.
  // `entry` is already filled in when a collision returns false.
  std::vector<WavJobEntry> job = list;
  job.push_back(entry);
  if (const std::string collision = CheckWavJob(job, settings); !collision.empty()) {
    QMessageBox::critical(parent, QObject::tr("Error"), QString::fromStdString(collision));
    return false;
  }
  return true;
}

// `job` is held by reference and must outlive the dialog; the settings are copied, since the
// default argument is a temporary.
WavFileListDialog::WavFileListDialog(WavJob& job, QWidget* parent, const Settings& settings)
    : ListDialog(parent), job_(job), settings_(settings) {
  job_.entries.clear();
}

void WavFileListDialog::Add() {
  if (job_.entries.size() >= size_t(kMaxWavJobEntries)) return;  // the list is full
  WavJobEntry entry;
  if (!AskWavEntry(this, {}, entry, job_.entries, settings_)) return;
  // The row's text is made before the entry is moved from.
  list()->addItem(QString::fromStdString(WavJobListLine(entry)));
  job_.entries.push_back(std::move(entry));
  list()->setCurrentRow(list()->count() - 1);
}

void WavFileListDialog::Delete() {
  const int row = list()->currentRow();
  if (row < 0 || row >= int(job_.entries.size()) || !list()->currentItem() || !list()->currentItem()->isSelected())
    return;
  job_.entries.erase(job_.entries.begin() + row);
  delete list()->takeItem(row);
  // The row that moved up becomes current: deleting row 2 of three gives min(2, 1) = 1, and
  // deleting the only row gives -1, no current row.
  list()->setCurrentRow(std::min(row, list()->count() - 1));
}

}  // namespace tessaly
