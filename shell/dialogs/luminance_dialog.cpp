/*
 * Edits the luminance gain and offset in the engine's settings and redraws the picture at each
 * change. Handlers store the new value, Refresh() brings sliders and texts into line with the
 * settings, and the redraw follows. The engine is held by reference and must outlive the dialog.
 */
#include "shell/dialogs/luminance_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "output/frame_output.h"
#include "run/engine.h"

namespace tessaly {

LuminanceDialog::LuminanceDialog(Engine& e, QWidget* parent) : QDialog(parent), e_(e) {
  setWindowTitle(tr("Luminance Filter"));
  // The dialog deletes itself on closing, so it must live on the heap.
  setAttribute(Qt::WA_DeleteOnClose);
  auto slider = [this](const char* name, int maximum, int tick) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setObjectName(name);
    s->setRange(0, maximum);
    s->setTickPosition(QSlider::TicksBelow);
    // The interval is half the maximum, 128 of 256 for the gain, which puts a tick at the centre.
    s->setTickInterval(tick);  // the neutral value in the middle
    s->setMinimumWidth(260);
    return s;
  };
  auto text = [this](const char* name) {
    auto* t = new QLabel(this);
    t->setObjectName(name);
    t->setMinimumWidth(t->fontMetrics().horizontalAdvance("-0000"));
    t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return t;
  };
  gain_ = slider("gain", 256, 128);
  offset_ = slider("offset", 512, 256);
  gain_text_ = text("gain_text");
  offset_text_ = text("offset_text");
  auto* reset = new QPushButton(tr("Reset"), this);
  reset->setObjectName("reset");
  reset->setAutoDefault(false);
  auto* g = new QGridLayout(this);
  g->addWidget(new QLabel(tr("Gain"), this), 0, 0);
  g->addWidget(gain_, 0, 1);
  g->addWidget(gain_text_, 0, 2);
  g->addWidget(new QLabel(tr("Offset"), this), 1, 0);
  g->addWidget(offset_, 1, 1);
  g->addWidget(offset_text_, 1, 2);
  g->addWidget(reset, 2, 1, 1, 2, Qt::AlignRight);

  connect(gain_, &QSlider::valueChanged, this, [this](int p) {
    e_.settings.Luminance.gain = p;
    Refresh();
    RedrawFrame(e_);
  });
  connect(offset_, &QSlider::valueChanged, this, [this](int p) {
    // The slider runs 0..512 and the setting -256..256: position 300 is stored as 44.
    e_.settings.Luminance.offset = p - 256;
    Refresh();
    RedrawFrame(e_);
  });
  connect(reset, &QPushButton::clicked, this, [this] {
    e_.settings.Luminance = LuminanceValues{};
    Refresh();
    RedrawFrame(e_);
  });
  Refresh();
}

void LuminanceDialog::Refresh() {
  const LuminanceValues& l = e_.settings.Luminance;
  // The inverse of the handler's shift: 44 goes back to 300.
  for (auto [s, v] : {std::pair{gain_, l.gain}, std::pair{offset_, l.offset + 256}}) {
    // Blocked so that showing a value never stores one. A setting beyond the range would otherwise
    // be clamped by the slider and written back.
    const QSignalBlocker block(s);
    s->setValue(v);
  }
  // A stored gain of 128 reads as 0, one of 100 as -28.
  gain_text_->setText(QString::number(l.gain - 128));
  offset_text_->setText(QString::number(l.offset));
}

}  // namespace tessaly
