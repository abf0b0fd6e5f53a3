// The compressor choice of Save AVI: the compressors the AVI layer offers, by their
// descriptions ("Full Frames (Uncompressed)" first), with the key-frame interval,
// the data rate and the quality where the compressor takes them.
#pragma once
#include <QDialog>
#include <vector>

#include "platform/avi_file.h"
#include "platform/compressor.h"

class QCheckBox;
class QListWidget;
class QSpinBox;

namespace tessaly {

class CompressorDialog : public QDialog {
  Q_OBJECT
 public:
  // `choice`: the last one, selected at opening.
  CompressorDialog(const BitmapInfoHeader& input, const CompressorChoice& choice, QWidget* parent);
  // The choice the controls show.
  CompressorChoice choice() const;
  QListWidget* list() const { return list_; }
  QCheckBox* keyFramesOn() const { return key_on_; }
  QSpinBox* keyFrames() const { return key_; }
  QCheckBox* dataRateOn() const { return rate_on_; }
  QSpinBox* dataRate() const { return rate_; }
  QCheckBox* qualityOn() const { return quality_on_; }
  QSpinBox* quality() const { return quality_; }

 private:
  void Selected();
  CompressorChoice base_;  // what the dialog does not show is kept
  std::vector<CompressorInfo> compressors_;
  QListWidget* list_;
  QCheckBox *key_on_, *rate_on_, *quality_on_;
  QSpinBox *key_, *rate_, *quality_;
};

// The modal dialog; false when cancelled (`choice` then unchanged).
bool RunCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice);

}  // namespace tessaly
