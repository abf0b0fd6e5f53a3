// The File List dialog: the source list with ADD, DEL and OK. It edits the
// source list itself; the caller rebuilds it and starts the first run afterwards.
#pragma once
#include "shell/list_dialog.h"

namespace tessaly {

struct SourceList;

class FileListDialog : public ListDialog {
  Q_OBJECT
 public:
  FileListDialog(SourceList& sources, QWidget* parent);
  // ADD: an open dialog, then the chosen file and its numbered successors.
  void Add() override;
  void Delete() override;

 signals:
  // A chosen file that could not be opened: which one and why.
  void openFailed(const QString& message);

 protected:
  bool AddAtOnce() const override;  // when the list is empty

 private:
  void Refill();
  SourceList& sources_;
};

}  // namespace tessaly
