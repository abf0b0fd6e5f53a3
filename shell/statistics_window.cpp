/*
 * Builds a dialog of labelled values from four constant tables and updates them one item at a
 * time. The constructor records each value label in fields_ under its StatItem, and SetText() and
 * text() find it there. The bitrate is the exception: it has no table row and drives the progress
 * bar. Info is shown shortened, with its full text kept in info_.
 */
#include "shell/statistics_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tessaly {

namespace {

// One row of a group. An item should stand in one row only, as fields_ holds a single label for
// each.
struct Field {
  const char* label;
  StatItem item;
  StatItem second;  // "Vob Cell ID" shows two values
};

// Info doubles as the mark for "no second value". Only `second` is compared with it, so Info can
// still be a row's first item but never its second.
constexpr StatItem kNone = StatItem::Info;

const Field kVideo[] = {
    {"Aspect Ratio", StatItem::AspectRatio, kNone}, {"Frame Rate", StatItem::FrameRate, kNone},
    {"Video Type", StatItem::VideoType, kNone},     {"Frame Type", StatItem::FrameType, kNone},
    {"Coded #", StatItem::Coded, kNone},            {"Playback #", StatItem::Playback, kNone},
    {"Vob Cell ID", StatItem::VobId, StatItem::CellId},
};
const Field kAudio[] = {{"Format", StatItem::AudioFormat, kNone}, {"Timestamp", StatItem::Timestamp, kNone}};
const Field kAvi[] = {
    {"File #", StatItem::AviFileNumber, kNone},        {"Size", StatItem::AviSize, kNone},
    {"Projected Size", StatItem::ProjectedSize, kNone}, {"Avg. Bitrate", StatItem::AviBitrate, kNone},
    {"Keyframe Ratio", StatItem::KeyframeRatio, kNone}, {"Avg Bits/Pixel", StatItem::BitsPerPixel, kNone},
};
const Field kStatus[] = {
    {"Elapsed Time", StatItem::Elapsed, kNone}, {"Remaining", StatItem::Remaining, kNone},
    {"Inst. FPS", StatItem::InstFps, kNone},    {"Avg FPS", StatItem::AvgFps, kNone},
    {"Info", StatItem::Info, kNone},
};

QLabel* Value(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setAlignment(Qt::AlignCenter);
  l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  l->setMinimumWidth(110);
  return l;
}

}  // namespace

StatisticsWindow::StatisticsWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Statistics Window"));
  // Closing deletes the window, so a pointer to it must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  // Builds one titled box with a row for each table entry. Only one group may ask for the bar,
  // because bitrate_ holds a single pointer and SetText() uses it without a test.
  auto group = [this](const char* title, const Field* fields, int count, bool bar) {
    auto* box = new QGroupBox(title, this);
    auto* grid = new QGridLayout(box);
    grid->setVerticalSpacing(3);
    int row = 0;
    for (int i = 0; i < count; ++i, ++row) {
      grid->addWidget(new QLabel(fields[i].label, box), row, 0);
      if (fields[i].second != kNone) {
        auto* pair = new QHBoxLayout;
        QLabel* a = Value(box);
        QLabel* b = Value(box);
        // Two values share the column, so each gets a smaller minimum than the 110 pixels Value()
        // sets.
        a->setMinimumWidth(50);
        b->setMinimumWidth(50);
        pair->addWidget(a);
        pair->addWidget(b);
        grid->addLayout(pair, row, 1);
        fields_[fields[i].item] = a;
        fields_[fields[i].second] = b;
      } else {
        QLabel* v = Value(box);
        grid->addWidget(v, row, 1);
        fields_[fields[i].item] = v;
        if (fields[i].item == StatItem::Info) {
          // A long message is cut to the field (whole in its tool tip): it never
          // widens the window.
          v->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
          v->setObjectName("info");
        }
      }
    }
    if (bar) {
      // After the loop `row` equals `count`, so the bar lands just below the last table row: row 7
      // in the Video group.
      grid->addWidget(new QLabel(tr("Avg. Bitrate"), box), row, 0);
      bitrate_ = new QProgressBar(box);
      bitrate_->setRange(0, 10000);
      bitrate_->setValue(0);
      bitrate_->setTextVisible(false);
      bitrate_->setMaximumHeight(16);
      grid->addWidget(bitrate_, row, 1);
    }
    return box;
  };
  auto* left = new QVBoxLayout;
  left->addWidget(group("Video", kVideo, int(std::size(kVideo)), true));
  left->addWidget(group("Audio", kAudio, int(std::size(kAudio)), false));
  left->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(group("AVI", kAvi, int(std::size(kAvi)), false));
  right->addWidget(group("Status", kStatus, int(std::size(kStatus)), false));
  right->addStretch();
  auto* columns = new QHBoxLayout(this);
  columns->addLayout(left);
  columns->addLayout(right);
  // Keeps the window at its layout's size hint: the user cannot resize it, and it grows when a
  // label needs more room.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void StatisticsWindow::SetText(StatItem item, const std::string& text) {
  if (item == StatItem::VideoBitrate) {
    // Text that does not start with a number counts as 0, and "12500" fills the bar at 10000.
    bitrate_->setValue(std::clamp(std::atoi(text.c_str()), 0, 10000));
    return;
  }
  auto it = fields_.find(item);
  // Items without a label are ignored.
  if (it == fields_.end()) return;
  QLabel* field = it->second;
  const QString full = QString::fromStdString(text);
  if (item != StatItem::Info) {
    field->setText(full);
    return;
  }
  info_ = full;
  // The minimum width stands in while the label is narrower, as it may be before the first layout,
  // so at least 110 - 8 = 102 pixels are used. The text is shortened to the width at this moment.
  const int room = std::max(field->contentsRect().width(), field->minimumWidth()) - 8;
  field->setText(field->fontMetrics().elidedText(full, Qt::ElideRight, room));
  // An empty tool tip removes the one left by an earlier, longer message.
  field->setToolTip(field->text() == full ? QString() : full);
}

QString StatisticsWindow::text(StatItem item) const {
  // Gives the bar's value, so a bitrate set beyond the range reads back limited.
  if (item == StatItem::VideoBitrate) return QString::number(bitrate_->value());
  // The label may hold only the shortened message, so the full one is returned.
  if (item == StatItem::Info) return info_;
  auto it = fields_.find(item);
  return it == fields_.end() ? QString() : it->second->text();
}

int StatisticsWindow::bitrateBar() const { return bitrate_->value(); }

void StatisticsWindow::closeEvent(QCloseEvent* event) {
  // Sent before the base class goes on with the closing, while the window and its texts still
  // exist.
  emit closed();
  QDialog::closeEvent(event);
}

// Escape comes here directly instead of through closeEvent(), so the signal is sent here as well.
void StatisticsWindow::reject() {
  emit closed();
  QDialog::reject();
}

}  // namespace tessaly
