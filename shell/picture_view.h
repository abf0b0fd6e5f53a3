// The picture area: the last frame shown on the background colour (red 0, green
// 6, blue 0), its pixels when they fit, else scaled with its display aspect (or
// as the View items chose), centred. RGB frames are drawn as they are (bottom-up
// BGR); YUY2 frames are converted for display here.
#pragma once
#include <QImage>
#include <QWidget>

#include "shell/window_fit.h"

namespace tessaly {

struct FrameCopy;

extern const QColor kBackgroundColour;

// A display image of a frame copy: RGB as it is, YUY2 through the TV-scale
// conversion (only for showing it).
QImage FrameImage(FrameCopy& frame);

class PictureView : public QWidget {
  Q_OBJECT
 public:
  PictureView(FrameCopy& frame, QWidget* parent);
  // What is drawn now (null when no frame).
  const QImage& image() const { return image_; }
  void Refresh();  // the copy changed
  void Clear();
  // Width over height as the picture is meant to be seen (0: its pixels' shape).
  void SetDisplayAspect(double aspect);
  double displayAspect() const { return aspect_; }
  void SetScale(ViewScale scale);
  ViewScale scale() const { return scale_; }
  // Where the picture is drawn now.
  QRect pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FrameCopy& frame_;
  QImage image_;
  double aspect_ = 0;
  ViewScale scale_ = ViewScale::Auto;
};

}  // namespace tessaly
