// Process WAV: the "File List" of WAV files with ADD, DEL and OK, the "Unsupported
// WAV Format" and "Delay Compensation" dialogs, and the add step that a dropped
// ".wav" goes through too.
#pragma once
#include <QDialog>
#include <string>

#include "audio/wav/process_wav.h"
#include "project/settings.h"
#include "shell/list_dialog.h"

class QLineEdit;

namespace tessaly {

// "Unsupported WAV Format": its one text, closed by Enter or Escape.
class UnsupportedWavDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UnsupportedWavDialog(QWidget* parent);
};

// "Delay Compensation": the delay in milliseconds, "0" at first; Enter and Escape
// both take the field.
class DelayDialog : public QDialog {
  Q_OBJECT
 public:
  explicit DelayDialog(QWidget* parent);
  QLineEdit* field() const { return field_; }
  int delay() const;
  void reject() override { accept(); }

 private:
  QLineEdit* field_;
};

// The add step for `source` (asked for with an open dialog when empty): the format
// check, the output name, the delay, then the entry against the `list` it joins
// (CheckWavJob). False when the file is refused or a dialog is cancelled.
bool AskWavEntry(QWidget* parent, std::string source, WavJobEntry& entry, const std::vector<WavJobEntry>& list,
                 const Settings& settings);

class WavFileListDialog : public ListDialog {
  Q_OBJECT
 public:
  // Empties `job`; ADD runs at once when the dialog is shown.
  WavFileListDialog(WavJob& job, QWidget* parent, const Settings& settings = {});
  void Add() override;
  void Delete() override;

 protected:
  bool AddAtOnce() const override { return true; }

 private:
  WavJob& job_;
  Settings settings_;
};

}  // namespace tessaly
