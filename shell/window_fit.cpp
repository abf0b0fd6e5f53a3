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
  if (room.isEmpty()) return QSize(1, 1);
  const double a = display_aspect > 0 ? display_aspect : double(pixels.width()) / pixels.height();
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
  if (frame.right() > area.right()) x = area.right() - frame.width() + 1;
  if (frame.bottom() > area.bottom()) y = area.bottom() - frame.height() + 1;
  return QPoint(std::max(x, area.left()), std::max(y, area.top()));
}

void KeepOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QPoint to = InsideArea(frame, AvailableArea(window));
  if (to != frame.topLeft()) window->move(window->pos() + (to - frame.topLeft()));
}

QPoint BesideFrame(QRect main_frame, QSize size, QRect area) {
  QRect r(QPoint(main_frame.right() + 1, main_frame.top()), size);
  if (r.right() > area.right()) {
    const QRect left(QPoint(main_frame.left() - size.width(), main_frame.top()), size);
    r = left.left() >= area.left() ? left : QRect(QPoint(area.right() - size.width() + 1, main_frame.top()), size);
  }
  return InsideArea(r, area);
}

}  // namespace tessaly
