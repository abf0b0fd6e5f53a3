// Windows that fit the screen: the picture area's size for the room there is,
// top-level windows kept inside their screen's available area, the Statistics
// window beside the main window when there is room.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tessaly {

// How the picture is shown: Auto is its pixels when they fit and else the
// largest size with its display aspect; Actual its pixels (1:1); Fit the area's
// size with the display aspect; Half half its pixels (50%).
enum class ViewScale { Auto, Actual, Fit, Half };

// The size of the picture drawn into `room` (display_aspect: width over height;
// 0 for the pixels' own shape).
QSize ScaledPictureSize(QSize pixels, double display_aspect, QSize room, ViewScale scale);

// The available area of the screen the widget is on (or the primary screen).
QRect AvailableArea(const QWidget* w);

// Moves a shown top-level window so that its frame lies inside `area`; a frame
// larger than the area keeps its top-left corner at the area's.
QPoint InsideArea(QRect frame, QRect area);
void KeepOnScreen(QWidget* window);

// The top-left corner for a frame of `size` beside `main_frame`: to its right when
// it fits, else to its left; else, covering part of the main window, flush with the
// area's edge on the side with more room at the main window's top, or below `keep`
// (the main window's strip) when it would cover that and fits there.
QPoint BesideFrame(QRect main_frame, QSize size, QRect area, QRect keep = {});

// Where `main_frame` moves so that a frame of `size` fits beside it: its own
// top-left when it fits already or when the area is too narrow for both.
QPoint RoomBeside(QRect main_frame, QSize size, QRect area);

}  // namespace tessaly
