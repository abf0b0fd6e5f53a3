// The position trackbar, 0..kTrackbarRange, with the marked range shown as a selection.
#pragma once
#include <QSlider>
#include <vector>

namespace tessaly {

class TrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TrackBar(QWidget* parent);
  void SetSelection(int start, int end);
  // Small marks at these values (a DVD title's chapters); none by default.
  void SetTicks(std::vector<int> ticks);
  const std::vector<int>& ticks() const { return ticks_; }
  int selectionStart() const { return selection_start_; }
  int selectionEnd() const { return selection_end_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int selection_start_ = 0;
  int selection_end_ = 0;
  std::vector<int> ticks_;
};

}  // namespace tessaly
