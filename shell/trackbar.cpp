/*
 * Draws a horizontal slider with two additions of its own: a bar for the marked range and small
 * ticks. The setters store slider values and ask for a repaint; paintEvent() turns them into
 * pixels each time, so they stay right when the widget is resized.
 */
#include "shell/trackbar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include "input/source_list.h"

namespace tessaly {

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kTrackbarRange);
  setTickPosition(QSlider::NoTicks);
  setFocusPolicy(Qt::NoFocus);  // the arrow keys step through the pictures instead
  setPageStep(50);
}

void TrackBar::SetSelection(int start, int end) {
  selection_start_ = start;
  selection_end_ = end;
  update();
}

void TrackBar::SetTicks(std::vector<int> ticks) {
  ticks_ = std::move(ticks);
  update();
}

void TrackBar::paintEvent(QPaintEvent* event) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  if (selection_end_ > selection_start_) {
    // The handle's centre travels between half a handle from either end.
    const int span = groove.width() - handle.width();
    // With a groove 210 wide from 0 and a handle of 10, span is 200, and a value at half of
    // kTrackbarRange lands at 5 + 100 = 105, under the handle's centre.
    const int x0 = groove.left() + handle.width() / 2 + span * selection_start_ / kTrackbarRange;
    const int x1 = groove.left() + handle.width() / 2 + span * selection_end_ / kTrackbarRange;
    QPainter p(this);
    p.fillRect(QRect(x0, height() - 6, std::max(1, x1 - x0), 4), isEnabled() ? QColor(40, 110, 220) : Qt::gray);
  }
  if (!ticks_.empty()) {
    const int span = groove.width() - handle.width();
    QPainter p(this);
    p.setPen(isEnabled() ? palette().color(QPalette::WindowText) : Qt::gray);
    for (int t : ticks_) {
      const int x = groove.left() + handle.width() / 2 + span * t / kTrackbarRange;
      p.drawLine(x, 1, x, 4);
    }
  }
  // Painted last, so the slider lies over the marks. Both painters above have ended with their
  // blocks, as a widget takes one active painter at a time.
  QSlider::paintEvent(event);
}

}  // namespace tessaly
