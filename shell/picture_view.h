// The picture area: the last frame shown, unscaled at the top left, on the
// background colour (red 0, green 6, blue 0). RGB frames are drawn as they are
// (bottom-up BGR); YUY2 frames are converted for display here.
#pragma once
#include <QImage>
#include <QWidget>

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

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FrameCopy& frame_;
  QImage image_;
};

}  // namespace tessaly
