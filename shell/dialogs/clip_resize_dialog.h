// "Clip & Resize" (modeless): four clip sliders, the output width and height, the
// filter type, the "Video aspect" presets and "Reset". Every accepted change
// redraws the last picture and emits changed().
#pragma once
#include <QDialog>

#include "shell/dialog_rules.h"

class QComboBox;
class QLabel;
class QSlider;

namespace tessaly {

struct Engine;

class ClipResizeDialog : public QDialog {
  Q_OBJECT
 public:
  ClipResizeDialog(Engine& e, QWidget* parent);
  QSlider* slider(ClipSlider s) const { return sliders_[int(s)]; }
  QLabel* text(ClipSlider s) const { return texts_[int(s)]; }
  QComboBox* filterList() const { return filter_; }
  QComboBox* aspectList() const { return aspect_; }

 signals:
  void changed();

 private:
  void Moved(ClipSlider s, int position);
  void Refresh();  // ranges, positions, texts and enabling from the settings
  void Changed();

  Engine& e_;
  QSlider* sliders_[6] = {};
  QLabel* texts_[6] = {};
  QComboBox* filter_ = nullptr;
  QComboBox* aspect_ = nullptr;
};

}  // namespace tessaly
