// A "File List": a list box with ADD, DEL, OK and Cancel. ADD may run at once when
// the dialog first shows; the Delete key is DEL; OK takes the list, Cancel (Escape,
// closing) leaves everything as it was before the dialog.
#pragma once
#include <QDialog>

class QListWidget;

namespace tessaly {

class ListDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ListDialog(QWidget* parent);
  QListWidget* list() const { return list_; }
  virtual void Add() = 0;
  virtual void Delete() = 0;

 protected:
  // Whether ADD runs as soon as the dialog shows.
  virtual bool AddAtOnce() const = 0;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QListWidget* list_;
  bool first_show_ = true;
};

}  // namespace tessaly
