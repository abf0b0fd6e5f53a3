// The tool dialogs and the compressor choice, each behind one function so that
// a full dialog can take the stand-in's place.
#pragma once
#include <string>

#include "platform/avi_file.h"
#include "platform/compressor.h"

class QDialog;
class QWidget;

namespace tessaly {

struct Engine;

// The modeless tool dialogs (Clip & Resize, Luminance Filter, Normalization).
QDialog* CreateClipResizeDialog(QWidget* parent, Engine& e);
QDialog* CreateLuminanceDialog(QWidget* parent, Engine& e);
QDialog* CreateNormalizationDialog(QWidget* parent, Engine& e);

// The compressor of a Save AVI run; `choice` comes in as the last one. False
// when the user cancels.
bool ChooseCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice);

void ShowAboutDialog(QWidget* parent);

// Process WAV for a WAV file (a drop), or from its own file list when `wav` is empty.
void StartProcessWav(QWidget* parent, Engine& e, const std::string& wav);

}  // namespace tessaly
