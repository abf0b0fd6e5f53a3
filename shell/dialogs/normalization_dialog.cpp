/*
 * Edits the normalization volume and its on/off switch directly in the settings, without an OK or
 * Cancel step. The settings are held by reference and must outlive the dialog, which deletes
 * itself on closing.
 */
#include "shell/dialogs/normalization_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>

#include "project/settings.h"

namespace tessaly {

NormalizationDialog::NormalizationDialog(Settings& s, QWidget* parent) : QDialog(parent), s_(s) {
  setWindowTitle(tr("Normalization"));
  setAttribute(Qt::WA_DeleteOnClose);
  volume_ = new QSlider(Qt::Horizontal, this);
  volume_->setObjectName("volume");
  volume_->setRange(0, 100);
  volume_->setTickPosition(QSlider::TicksBelow);
  volume_->setTickInterval(50);
  volume_->setMinimumWidth(220);
  volume_->setValue(s.norm_volume);  // beyond 0..100 from an edited file: shown at the end
  // The label takes the stored number, not the slider's: 150 reads as 150 beside a slider at 100,
  // and stays stored until the slider moves.
  volume_text_ = new QLabel(QString::number(s.norm_volume), this);
  volume_text_->setObjectName("volume_text");
  volume_text_->setMinimumWidth(volume_text_->fontMetrics().horizontalAdvance("0000"));
  volume_text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  apply_ = new QCheckBox(tr("Apply settings"), this);
  apply_->setObjectName("apply");
  apply_->setChecked(s.norm_enabled);
  auto* g = new QGridLayout(this);
  g->addWidget(new QLabel(tr("Volume"), this), 0, 0);
  g->addWidget(volume_, 0, 1);
  g->addWidget(volume_text_, 0, 2);
  g->addWidget(apply_, 1, 1);
  // Connected after the initial values are set, so opening the dialog changes no setting and emits
  // no signal.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    s_.norm_volume = v;
    volume_text_->setText(QString::number(v));
  });
  connect(apply_, &QCheckBox::toggled, this, [this](bool on) {
    // Stored before the signal goes out, so a receiver that reads the settings sees the new state.
    s_.norm_enabled = on;
    emit enabledChanged(on);
  });
}

}  // namespace tessaly
