// "Normalization" (modeless): the "Volume" trackbar (0..100) and "Apply settings",
// which also moves the check mark of the "Normalization" menu item.
#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;
class QSlider;

namespace tessaly {

struct Settings;

class NormalizationDialog : public QDialog {
  Q_OBJECT
 public:
  NormalizationDialog(Settings& s, QWidget* parent);
  QSlider* volume() const { return volume_; }
  QLabel* volumeText() const { return volume_text_; }
  QCheckBox* apply() const { return apply_; }

 signals:
  void enabledChanged(bool enabled);

 private:
  Settings& s_;
  QSlider* volume_;
  QLabel* volume_text_;
  QCheckBox* apply_;
};

}  // namespace tessaly
