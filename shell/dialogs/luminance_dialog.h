// "Luminance Filter" (modeless): the gain (0..256, shown as gain - 128) and the
// offset (-256..256), "Reset"; every move redraws the last picture.
#pragma once
#include <QDialog>

class QLabel;
class QSlider;

namespace tessaly {

struct Engine;

class LuminanceDialog : public QDialog {
  Q_OBJECT
 public:
  LuminanceDialog(Engine& e, QWidget* parent);
  QSlider* gain() const { return gain_; }
  QSlider* offset() const { return offset_; }
  QLabel* gainText() const { return gain_text_; }
  QLabel* offsetText() const { return offset_text_; }

 private:
  void Refresh();
  Engine& e_;
  QSlider* gain_;
  QSlider* offset_;
  QLabel* gain_text_;
  QLabel* offset_text_;
};

}  // namespace tessaly
