// The File List dialog: the source list with ADD, DEL and OK. It edits the
// source list itself; the caller rebuilds it and starts the first run afterwards.
#pragma once
#include <QDialog>

class QListWidget;
class QPushButton;

namespace tessaly {

struct SourceList;

class FileListDialog : public QDialog {
  Q_OBJECT
 public:
  FileListDialog(SourceList& sources, QWidget* parent);
  QListWidget* list() const { return list_; }
  // ADD: an open dialog, then the chosen file and its numbered successors.
  void Add();
  void Delete();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refill();
  SourceList& sources_;
  QListWidget* list_;
  bool first_show_ = true;
};

}  // namespace tessaly
