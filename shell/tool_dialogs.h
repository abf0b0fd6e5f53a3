// The tool dialogs and the compressor choice as the main window opens them.
#pragma once
#include <functional>
#include <string>

#include "audio/wav/process_wav.h"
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

// The compressor of a Save AVI run into a file of `output_container` (the dialog
// lists what that file type takes); `choice` comes in as the last one. False when
// the user cancels. Offscreen, where nobody could answer, the last choice is taken
// unless an answer is set.
bool ChooseCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice,
                            int output_container);
// Answers the compressor choice instead of the user (tests); an empty function
// restores the dialog.
void SetCompressorDialogAnswer(
    std::function<bool(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice, int output_container)>
        answer);

void ShowAboutDialog(QWidget* parent);

// Process WAV's dialogs: for a dropped WAV file the add step for it alone, else the
// File List. The job to start; empty when nothing was added.
WavJob AskProcessWav(QWidget* parent, const std::string& wav, const Settings& settings);

}  // namespace tessaly
