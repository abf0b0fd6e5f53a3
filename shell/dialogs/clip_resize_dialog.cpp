/*
 * Edits the clip and output size held in the engine's settings and redraws the picture after a
 * change. The dialog keeps no copy of the values: the handlers write to the engine first,
 * Refresh() copies the state back into the controls, and Changed() drops the resizers, redraws and
 * emits the signal. Which moves are accepted, how far a slider runs and when the size follows a
 * preset is decided by helper functions. The engine is held by reference and must outlive the
 * dialog.
 */
#include "shell/dialogs/clip_resize_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "output/frame_output.h"
#include "output/resize/resize.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr ClipSlider kAll[] = {ClipSlider::Left, ClipSlider::Right, ClipSlider::Top,
                               ClipSlider::Bottom, ClipSlider::Width, ClipSlider::Height};
// Both tables, like sliders_ and texts_, are indexed by int(ClipSlider), so their order must
// follow the enumerator values 0 to 5.
const char* const kNames[] = {"left", "right", "top", "bottom", "width", "height"};
const char* const kLabels[] = {"Left", "Right", "Top", "Bottom", "Width", "Height"};

}  // namespace

ClipResizeDialog::ClipResizeDialog(Engine& e, QWidget* parent) : QDialog(parent), e_(e) {
  setWindowTitle(tr("Clip & Resize"));
  // Closing deletes the dialog, so it must be created with new, and a plain pointer to it dangles
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  auto grid = [this](QGroupBox* box, std::initializer_list<ClipSlider> which) {
    auto* g = new QGridLayout(box);
    int row = 0;
    for (ClipSlider s : which) {
      const int i = int(s);
      auto* slider = new QSlider(Qt::Horizontal, box);
      slider->setObjectName(kNames[i]);
      slider->setMinimumWidth(220);
      slider->setPageStep(1);
      auto* value = new QLabel(box);
      value->setObjectName(QString(kNames[i]) + "_text");
      value->setMinimumWidth(value->fontMetrics().horizontalAdvance("0000"));
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      g->addWidget(new QLabel(kLabels[i], box), row, 0);
      g->addWidget(slider, row, 1);
      g->addWidget(value, row, 2);
      ++row;
      sliders_[i] = slider;
      texts_[i] = value;
      connect(slider, &QSlider::valueChanged, this, [this, s](int p) { Moved(s, p); });
    }
  };
  auto* clip = new QGroupBox(tr("Clip"), this);
  grid(clip, {ClipSlider::Left, ClipSlider::Right, ClipSlider::Top, ClipSlider::Bottom});
  auto* resize = new QGroupBox(tr("Resize"), this);
  grid(resize, {ClipSlider::Width, ClipSlider::Height});

  filter_ = new QComboBox(this);
  filter_->setObjectName("filter");
  filter_->addItems({"Bilinear (MMX)", "Soft Bicubic (MMX)", "Precise Bicubic (MMX)"});
  aspect_ = new QComboBox(this);
  aspect_->setObjectName("aspect");
  aspect_->addItems({"Free", "TV 4:3", "Cinema 1.85:1", "Cinema 2.35:1"});
  auto* reset = new QPushButton(tr("Reset"), this);
  reset->setObjectName("reset");
  // Push buttons in a QDialog are auto-default, so otherwise Enter could press Reset.
  reset->setAutoDefault(false);
  auto* lists = new QFormLayout;
  lists->addRow(tr("Filter type"), filter_);
  lists->addRow(tr("Video aspect"), aspect_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(clip);
  layout->addWidget(resize);
  layout->addLayout(lists);
  layout->addWidget(reset, 0, Qt::AlignRight);

  // activated reports a user's choice only, not a setCurrentIndex() from code.
  connect(filter_, &QComboBox::activated, this, [this](int i) {
    e_.settings.Resize_Function = i;
    Changed();
  });
  // The preset can alter Picture_Size and which sliders are enabled, so Refresh() has to follow
  // Autosize.
  connect(aspect_, &QComboBox::activated, this, [this](int i) {
    e_.aspect_preset = i;
    Autosize(i, e_.frames.coded_width, e_.frames.coded_height, e_.seq.aspect_ratio_information,
             e_.settings.Picture_Size);
    Refresh();
    Changed();
  });
  // Resets the size and the aspect preset; the filter type stays as chosen.
  connect(reset, &QPushButton::clicked, this, [this] {
    e_.settings.Picture_Size = PictureSize{};
    e_.aspect_preset = kAspectFree;
    Refresh();
    Changed();
  });
  Refresh();
}

// An accepted move may pull other values along through Autosize, which therefore runs before
// Refresh() so that the sliders show the final size.
void ClipResizeDialog::Moved(ClipSlider s, int position) {
  const int w = e_.frames.coded_width, h = e_.frames.coded_height;
  PictureSize& p = e_.settings.Picture_Size;
  const bool accepted = MoveClipSlider(s, position, w, h, p);
  if (accepted && ClipSliderAutosizes(s))
    Autosize(e_.aspect_preset, w, h, e_.seq.aspect_ratio_information, p);
  Refresh();  // a refused move jumps back
  if (accepted) Changed();
}

void ClipResizeDialog::Refresh() {
  const int w = e_.frames.coded_width, h = e_.frames.coded_height;
  for (ClipSlider s : kAll) {
    const ClipSliderView v = ClipSliderState(s, e_.settings.Picture_Size, w, h);
    QSlider* slider = sliders_[int(s)];
    // setRange and setValue can both emit valueChanged, which would lead back into Moved() and
    // from there to Refresh() again.
    const QSignalBlocker block(slider);
    // The range comes first because setValue clamps to it: with a maximum of 99 still in force, a
    // position of 700 would end up at 99.
    slider->setRange(0, v.maximum);
    slider->setValue(v.position);
    texts_[int(s)]->setText(QString::number(v.text));
  }
  {
    const QSignalBlocker block(filter_);
    // A stored filter outside 0..2 shows as an empty list (-1) and is not overwritten.
    filter_->setCurrentIndex(e_.settings.Resize_Function >= 0 && e_.settings.Resize_Function <= 2
                                 ? e_.settings.Resize_Function : -1);
  }
  {
    const QSignalBlocker block(aspect_);
    aspect_->setCurrentIndex(e_.aspect_preset >= kAspectFree && e_.aspect_preset <= kAspectCinema235 ? e_.aspect_preset : -1);
  }
  // A negative answer means no opinion: the three vertical sliders keep the enabled state they
  // have.
  if (const int on = VerticalSlidersEnabled(e_.aspect_preset); on >= 0)
    for (ClipSlider s : {ClipSlider::Top, ClipSlider::Bottom, ClipSlider::Height}) sliders_[int(s)]->setEnabled(on);
}

void ClipResizeDialog::Changed() {
  // The resizers go before the redraw, so that it does not run with ones kept from the former
  // settings; listeners hear of the change last.
  DiscardResizers(e_.frame_output.resizers);
  RedrawFrame(e_);
  emit changed();
}

}  // namespace tessaly
