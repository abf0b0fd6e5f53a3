// The File List dialog: the source list with ADD, DEL, OK and Cancel. It edits a
// copy of the source list (its files opened afresh); OK puts the copy in the
// list's place, and the caller rebuilds it and starts the first run afterwards;
// Cancel leaves the source list untouched.
#pragma once
#include "input/source_list.h"
#include "shell/list_dialog.h"

namespace tessaly {

class FileListDialog : public ListDialog {
  Q_OBJECT
 public:
  FileListDialog(SourceList& sources, QWidget* parent);
  ~FileListDialog() override;
  // ADD: an open dialog, then the chosen file and its numbered successors.
  void Add() override;
  void Delete() override;
  void accept() override;

 signals:
  // A chosen file that could not be opened: which one and why.
  void openFailed(const QString& message);

 protected:
  bool AddAtOnce() const override;  // when the list is empty

 private:
  void Refill();
  SourceList& sources_;
  SourceList work_;
};

}  // namespace tessaly
