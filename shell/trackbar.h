// The position trackbar, 0..500, with the marked range shown as a selection.
#pragma once
#include <QSlider>

namespace tessaly {

class TrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TrackBar(QWidget* parent);
  void SetSelection(int start, int end);
  int selectionStart() const { return selection_start_; }
  int selectionEnd() const { return selection_end_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int selection_start_ = 0;
  int selection_end_ = 0;
};

}  // namespace tessaly
