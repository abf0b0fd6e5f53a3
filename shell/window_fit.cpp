/*
 * Computes sizes and positions from plain rectangles; only AvailableArea and KeepOnScreen touch a
 * widget or screen. InsideArea is the shared last step: KeepOnScreen moves a window by the offset
 * it yields, and BesideFrame passes each candidate through it. RoomBeside uses the same side tests
 * as BesideFrame, so a main window moved there first leaves a side free.
 */
#include "shell/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tessaly {

QSize ScaledPictureSize(QSize pixels, double display_aspect, QSize room, ViewScale scale) {
  if (pixels.isEmpty()) return {};
  if (scale == ViewScale::Actual) return pixels;
  if (scale == ViewScale::Half) return QSize(std::max(1, pixels.width() / 2), std::max(1, pixels.height() / 2));
  if (scale == ViewScale::Auto && pixels.width() <= room.width() && pixels.height() <= room.height()) return pixels;
  // Must precede the clamps below, whose upper bound may not be less than 1.
  if (room.isEmpty()) return QSize(1, 1);
  const double a = display_aspect > 0 ? display_aspect : double(pixels.width()) / pixels.height();
  // Full width first, then full height if that is too tall: at 4:3 a room of 800x500 gives
  // 800x600, then 667x500.
  int w = room.width(), h = int(std::lround(w / a));
  if (h > room.height()) {
    h = room.height();
    w = int(std::lround(h * a));
  }
  return QSize(std::clamp(w, 1, room.width()), std::clamp(h, 1, room.height()));
}

QRect AvailableArea(const QWidget* w) {
  const QScreen* s = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPoint InsideArea(QRect frame, QRect area) {
  int x = frame.left(), y = frame.top();
  // QRect::right() is left + width - 1, hence the + 1: width 300 in an area ending at 1023 starts
  // at 724.
  if (frame.right() > area.right()) x = area.right() - frame.width() + 1;
  if (frame.bottom() > area.bottom()) y = area.bottom() - frame.height() + 1;
  // Applied last, so the top-left corner wins when the frame is too large.
  return QPoint(std::max(x, area.left()), std::max(y, area.top()));
}

void KeepOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QPoint to = InsideArea(frame, AvailableArea(window));
  if (to != frame.topLeft()) window->move(window->pos() + (to - frame.topLeft()));
}

QPoint BesideFrame(QRect main_frame, QSize size, QRect area, QRect keep) {
  const QRect right(QPoint(main_frame.right() + 1, main_frame.top()), size);
  if (right.right() <= area.right()) return InsideArea(right, area);
  const QRect left(QPoint(main_frame.left() - size.width(), main_frame.top()), size);
  if (left.left() >= area.left()) return InsideArea(left, area);
  const bool more_right = area.right() - main_frame.right() >= main_frame.left() - area.left();
  QRect r(QPoint(more_right ? area.right() - size.width() + 1 : area.left(), main_frame.top()), size);
  // Lower would uncover the strip; higher would cover the main window's caption.
  if (!keep.isEmpty() && r.intersects(keep) && keep.bottom() + size.height() <= area.bottom())
    r.moveTop(keep.bottom() + 1);
  return InsideArea(r, area);
}

QPoint RoomBeside(QRect main_frame, QSize size, QRect area) {
  const bool fits = main_frame.right() + size.width() <= area.right() ||
                    main_frame.left() - size.width() >= area.left();
  if (fits || main_frame.width() + size.width() > area.width()) return main_frame.topLeft();
  // The shorter way: left, leaving room on the right, or right, leaving it on the left.
  const int to_left = main_frame.right() + size.width() - area.right();
  // With area 0..1023, main window 100..799 and size 300, to_left is 76 and to_right 200, so it
  // moves to 24.
  const int to_right = area.left() + size.width() - main_frame.left();
  return QPoint(to_left <= to_right ? main_frame.left() - to_left : main_frame.left() + to_right, main_frame.top());
}

}  // namespace tessaly
