// Go to Time: a time (H:MM:SS.mmm, M:SS, seconds) or a frame number; OK is
// enabled only for what can be read, and the frame it means is shown beside it.
#pragma once
#include <QDialog>
#include <cstdint>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tessaly {

class GoToDialog : public QDialog {
  Q_OBJECT
 public:
  // `frame_rate` of the source; `current` the frame shown now (-1: unknown).
  GoToDialog(double frame_rate, int64_t current, QWidget* parent);
  int64_t frame() const { return frame_; }
  QLineEdit* field() const { return field_; }
  QLabel* meaning() const { return meaning_; }
  QDialogButtonBox* buttons() const { return buttons_; }

 private:
  void Check();

  double frame_rate_;
  int64_t frame_ = -1;
  QLineEdit* field_;
  QLabel* meaning_;
  QDialogButtonBox* buttons_;
};

}  // namespace tessaly
