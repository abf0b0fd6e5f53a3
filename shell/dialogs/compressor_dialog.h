// The compressor choice of Save AVI: the compressors the AVI layer offers that the
// chosen file type takes, by their descriptions ("Full Frames (Uncompressed)" first), with the key-frame interval,
// the data rate and the quality where the compressor takes them, and "Configure..."
// for the options of its own (the speed preset, the threads).
#pragma once
#include <QDialog>
#include <vector>

#include "platform/avi_file.h"
#include "platform/compressor.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tessaly {

// "Configure": the compressor's own options.
class CompressorOptionsDialog : public QDialog {
  Q_OBJECT
 public:
  CompressorOptionsDialog(const CompressorInfo& info, const CompressorChoice& choice, QWidget* parent);
  QComboBox* preset() const { return preset_; }
  QSpinBox* threads() const { return threads_; }
  // `choice` with the options the page shows.
  void Apply(CompressorChoice& choice) const;

 private:
  QComboBox* preset_;
  QSpinBox* threads_;
};

class CompressorDialog : public QDialog {
  Q_OBJECT
 public:
  // `choice`: the last one, selected at opening when the file type takes it (else the
  // first listed). `output_container`: Output_Container of the file (0 AVI, 1
  // Matroska, 2 MP4), which decides what is listed.
  CompressorDialog(const BitmapInfoHeader& input, const CompressorChoice& choice, QWidget* parent,
                   int output_container = 0);
  // The choice the controls show.
  CompressorChoice choice() const;
  QListWidget* list() const { return list_; }
  QCheckBox* keyFramesOn() const { return key_on_; }
  QSpinBox* keyFrames() const { return key_; }
  QCheckBox* dataRateOn() const { return rate_on_; }
  QSpinBox* dataRate() const { return rate_; }
  QCheckBox* qualityOn() const { return quality_on_; }
  QSpinBox* quality() const { return quality_; }
  QPushButton* configureButton() const { return configure_; }

 private:
  void Selected();
  CompressorChoice base_;  // what the dialog does not show is kept
  std::vector<CompressorInfo> compressors_;
  QListWidget* list_;
  QCheckBox *key_on_, *rate_on_, *quality_on_;
  QSpinBox *key_, *rate_, *quality_;
  QPushButton* configure_;
};

// The modal dialog; false when cancelled (`choice` then unchanged).
bool RunCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice,
                         int output_container = 0);

}  // namespace tessaly
