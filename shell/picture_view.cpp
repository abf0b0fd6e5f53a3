/*
 * Turns the shared frame copy into a QImage and paints it on the background colour. Refresh()
 * converts the copy under its mutex and keeps the result, so painting reads only the widget's own
 * image and takes no lock. A new aspect or scale just asks for a repaint, and pictureRect() works
 * out the place afresh from the image, the area and both settings.
 */
#include "shell/picture_view.h"

#include <QPainter>
#include <algorithm>
#include <mutex>

#include "shell/qt_window_services.h"

namespace tessaly {

const QColor kBackgroundColour(0, 6, 0);

namespace {
// Without the limits the cast would wrap: 278 would become 22.
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

QImage FrameImage(FrameCopy& frame) {
  std::lock_guard<std::mutex> lock(frame.mutex);
  const int w = frame.width, h = frame.height;
  if (frame.pixels.empty() || w <= 0 || h <= 0) return {};
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = image.scanLine(y);
    if (frame.store_flag == kStoreRgb) {
      // Image row 0 is stored row h - 1. Stored rows are w * 3 bytes without padding, while QImage
      // pads its own, hence scanLine().
      const uint8_t* in = frame.pixels.data() + size_t(h - 1 - y) * w * 3;  // bottom-up
      for (int x = 0; x < w; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    } else {
      const uint8_t* in = frame.pixels.data() + size_t(y) * w * 2;
      for (int x = 0; x + 1 < w; x += 2) {
        // Two pixels share four bytes, Y0 U Y1 V, so both use the same u and v.
        const int u = in[2 * x + 1] - 128, v = in[2 * x + 3] - 128;
        for (int k = 0; k < 2; ++k) {
          // Fixed point with eight fraction bits: at u = v = 0, Y 16 gives 0 and Y 235 gives (219
          // * 298 + 128) >> 8 = 255.
          const int c = (in[2 * x + 2 * k] - 16) * 298;
          uint8_t* p = out + 3 * (x + k);
          p[0] = Clamp((c + 409 * v + 128) >> 8);
          p[1] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
          p[2] = Clamp((c + 516 * u + 128) >> 8);
        }
      }
    }
  }
  return image;
}

PictureView::PictureView(FrameCopy& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  // Qt then does not clear the area before a paint, so paintEvent() must fill all of it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureView::Refresh() {
  image_ = FrameImage(frame_);
  update();
}

void PictureView::Clear() {
  {
    std::lock_guard<std::mutex> lock(frame_.mutex);
    // The shared copy is emptied too, else the next Refresh() would bring the old frame back.
    frame_.pixels.clear();
    frame_.width = frame_.height = 0;
  }
  image_ = QImage();
  update();
}

void PictureView::SetDisplayAspect(double aspect) {
  if (aspect == aspect_) return;
  aspect_ = aspect;
  update();
}

void PictureView::SetScale(ViewScale scale) {
  scale_ = scale;
  update();
}

QRect PictureView::pictureRect() const {
  if (image_.isNull()) return {};
  const QSize s = ScaledPictureSize(image_.size(), aspect_, size(), scale_);
  // Centred in the area; a picture larger than the area keeps its top-left corner.
  return QRect(QPoint(std::max(0, (width() - s.width()) / 2), std::max(0, (height() - s.height()) / 2)), s);
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackgroundColour);
  if (image_.isNull()) return;
  const QRect r = pictureRect();
  if (r.size() == image_.size()) {
    p.drawImage(r.topLeft(), image_);
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, image_);
  }
}

}  // namespace tessaly
