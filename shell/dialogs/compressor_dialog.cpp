/*
 * Lets the user pick a video compressor and its settings, and returns them as a CompressorChoice.
 * The constructor fills the controls from the caller's choice; Selected() then enables those the
 * current compressor takes, each time the row changes. The Configure page edits base_, a private
 * copy, and choice() lays the visible controls over that copy. RunCompressorDialog() wraps this in
 * a modal call and writes to the caller's variable only after OK. An option that is off is coded
 * in its number: 0 for the key frame interval and the data rate, -1 for the quality.
 */
#include "shell/dialogs/compressor_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/container_choices.h"
#include "shell/dialog_rules.h"

namespace tessaly {

namespace {

// A bitmap height may be negative (rows stored top down), so the sign is dropped for display: -576
// reads as 576.
QString FormatText(const BitmapInfoHeader& input) {
  const bool yuy2 = input.biBitCount == 16;
  return QString("Input: %1 x %2, %3")
      .arg(input.biWidth)
      .arg(input.biHeight < 0 ? -input.biHeight : input.biHeight)
      .arg(yuy2 ? "YUV 4:2:2 (YUY2)" : "RGB 24-bit");
}

}  // namespace

// Only reads `choice`; the edits stay in the widgets until the caller runs Apply() after OK.
CompressorOptionsDialog::CompressorOptionsDialog(const CompressorInfo& info, const CompressorChoice& choice,
                                                 QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Configure ") + QString::fromStdString(info.description));
  preset_ = new QComboBox(this);
  preset_->setObjectName("preset");
  for (const std::string& p : CompressorPresets()) preset_->addItem(QString::fromStdString(p));
  // No preset chosen yet: the encoder's own default.
  const int at = preset_->findText(QString::fromStdString(choice.preset.empty() ? "medium" : choice.preset));
  // findText gives -1 for a preset that is not listed; max turns that into 0, the first entry.
  preset_->setCurrentIndex(std::max(0, at));
  threads_ = new QSpinBox(this);
  threads_->setObjectName("threads");
  threads_->setRange(0, 64);
  // QSpinBox shows this text in place of its minimum, so it stands for 0 threads.
  threads_->setSpecialValueText("as many as the machine has");
  // A stored value outside the range moves to the nearer end: 100 becomes 64.
  threads_->setValue(std::clamp(choice.threads, 0, 64));
  auto* form = new QFormLayout;
  form->addRow(tr("Speed preset"), preset_);
  form->addRow(tr("Threads"), threads_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

// Touches these two fields and leaves the rest of `choice` as it was. An empty preset does not
// stay empty: the text of the selected entry is stored.
void CompressorOptionsDialog::Apply(CompressorChoice& choice) const {
  choice.preset = preset_->currentText().toStdString();
  choice.threads = threads_->value();
}

CompressorDialog::CompressorDialog(const BitmapInfoHeader& input, const CompressorChoice& choice, QWidget* parent,
                                   int output_container)
    : QDialog(parent), base_(choice), compressors_(CompressorsFor(output_container)) {
  setWindowTitle(tr("Video Compression"));
  list_ = new QListWidget(this);
  list_->setObjectName("compressors");
  for (const CompressorInfo& c : compressors_) list_->addItem(QString::fromStdString(c.description));
  list_->setMinimumWidth(list_->sizeHintForColumn(0) + 40);
  // One row more than there are entries, so four compressors get the height of five rows.
  list_->setMinimumHeight(list_->sizeHintForRow(0) * (int(compressors_.size()) + 1));

  // Builds one option, a check box with its spin box, and hands both back through the pointers.
  // The object names set here (`name` and `name` + "_on") identify the two widgets.
  auto row = [this](const char* label, const char* name, int minimum, int maximum, const char* unit,
                    QCheckBox** on, QSpinBox** box) {
    *on = new QCheckBox(label, this);
    (*on)->setObjectName(QString(name) + "_on");
    *box = new QSpinBox(this);
    (*box)->setObjectName(name);
    (*box)->setRange(minimum, maximum);
    (*box)->setSuffix(unit);
    // Ticking the option opens its number for editing; Selected() applies the same rule together
    // with what the compressor takes.
    connect(*on, &QCheckBox::toggled, *box, &QWidget::setEnabled);
  };
  row("Key frame every", "key_frames", 1, 100000, " frames", &key_on_, &key_);
  row("Data rate", "data_rate", 1, 1000000, " KB/sec", &rate_on_, &rate_);
  row("Quality", "quality", 0, 10000, "", &quality_on_, &quality_);
  // An option that is off still gets a usable number, here 15, which shows once the user ticks it.
  key_->setValue(choice.key_frame_every > 0 ? choice.key_frame_every : 15);
  key_on_->setChecked(choice.key_frame_every > 0);
  rate_->setValue(choice.data_rate > 0 ? choice.data_rate : 1000);
  rate_on_->setChecked(choice.data_rate > 0);
  // 0 is a valid quality, so the test is >= 0 here and > 0 for the two options above.
  quality_->setValue(choice.quality >= 0 ? choice.quality : 7500);
  quality_on_->setChecked(choice.quality >= 0);
  // toggled is emitted only on a change, so a check box that starts unticked never disables its
  // spin box. The initial state is therefore set by hand.
  for (QSpinBox* b : {key_, rate_, quality_}) b->setEnabled(false);
  for (auto [on, box] : {std::pair{key_on_, key_}, std::pair{rate_on_, rate_}, std::pair{quality_on_, quality_}})
    box->setEnabled(on->isChecked());

  auto* options = new QGroupBox(tr("Options"), this);
  auto* g = new QGridLayout(options);
  int r = 0;
  for (auto [on, box] : {std::pair{key_on_, key_}, std::pair{rate_on_, rate_}, std::pair{quality_on_, quality_}}) {
    g->addWidget(on, r, 0);
    g->addWidget(box, r++, 1);
  }
  configure_ = new QPushButton(tr("Configure..."), this);
  configure_->setObjectName("configure");
  configure_->setAutoDefault(false);
  connect(configure_, &QPushButton::clicked, this, [this] {
    const int row = list_->currentRow();
    // The row is -1 when nothing is selected.
    if (row < 0 || row >= int(compressors_.size())) return;
    CompressorOptionsDialog page(compressors_[size_t(row)], base_, this);
    // OK stores the options in base_, so opening the page again shows them, while cancelling the
    // main dialog still discards them.
    if (page.exec() == QDialog::Accepted) page.Apply(base_);
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->addButton(configure_, QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  static const char* const kTakes[] = {"Compressor:", "Compressor (a Matroska file takes every one):",
                                       "Compressor (an MP4 file takes these only):"};
  // The container number picks the caption; the clamp keeps the index inside the three texts.
  layout->addWidget(new QLabel(kTakes[std::clamp(output_container, 0, 2)], this));
  layout->addWidget(list_);
  layout->addWidget(options);
  auto* format = new QLabel(FormatText(input), this);
  format->setObjectName("format");
  layout->addWidget(format);
  layout->addWidget(buttons);

  // Connected before the row is set below, so that this first selection already passes through
  // Selected().
  connect(list_, &QListWidget::currentRowChanged, this, [this] { Selected(); });
  int row_of_choice = 0;  // a name this build does not offer: the first entry
  for (size_t i = 0; i < compressors_.size(); ++i)
    if (compressors_[i].name == choice.name) row_of_choice = int(i);
  list_->setCurrentRow(row_of_choice);
  // setCurrentRow emits nothing when the row does not change, as with an empty list, so the
  // controls are brought into line explicitly.
  Selected();
}

// Without a valid row a default CompressorControls decides. Check marks are not cleared when an
// option is disabled, so they return with the next compressor that takes it.
void CompressorDialog::Selected() {
  const int row = list_->currentRow();
  const CompressorControls c =
      row >= 0 && row < int(compressors_.size()) ? ControlsFor(compressors_[size_t(row)]) : CompressorControls{};
  for (auto [on, box, takes] : {std::tuple{key_on_, key_, c.key_frames}, std::tuple{rate_on_, rate_, c.data_rate},
                                std::tuple{quality_on_, quality_, c.quality}}) {
    on->setEnabled(takes);
    box->setEnabled(takes && on->isChecked());
  }
  configure_->setEnabled(c.configure);
}

// Also works after the dialog has closed, because isEnabled() does not depend on visibility.
CompressorChoice CompressorDialog::choice() const {
  CompressorChoice c = base_;
  const int row = list_->currentRow();
  if (row >= 0 && row < int(compressors_.size())) {
    c.name = compressors_[size_t(row)].name;
    // The options of the Configure page belong to the compressors that have it.
    if (!compressors_[size_t(row)].presets) c.preset.clear();
  }
  // What the compressor does not take stays at its default.
  c.key_frame_every = key_on_->isEnabled() && key_on_->isChecked() ? key_->value() : 0;
  // A tick alone is not enough: with 2000 ticked and a compressor that takes no data rate, the box
  // is disabled and the result is 0.
  c.data_rate = rate_on_->isEnabled() && rate_on_->isChecked() ? rate_->value() : 0;
  c.quality = quality_on_->isEnabled() && quality_on_->isChecked() ? quality_->value() : -1;
  return c;
}

// `choice` is both the starting point and the result; the dialog works on its own copy, so a
// cancel has nothing to undo.
bool RunCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice,
                         int output_container) {
  CompressorDialog d(input, choice, parent, output_container);
  if (d.exec() != QDialog::Accepted) return false;
  choice = d.choice();
  return true;
}

}  // namespace tessaly
