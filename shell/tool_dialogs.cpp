/*
 * Builds the dialogs that the main window opens and returns what the user answered. The tool
 * dialogs come back not yet shown, for the caller to place and show; the others report through a
 * result, `choice` or a WavJob.
 */
#include "shell/tool_dialogs.h"

#include <QGuiApplication>

#include "run/engine.h"
#include "shell/dialogs/about_dialog.h"
#include "shell/dialogs/clip_resize_dialog.h"
#include "shell/dialogs/compressor_dialog.h"
#include "shell/dialogs/luminance_dialog.h"
#include "shell/dialogs/normalization_dialog.h"
#include "shell/dialogs/wav_dialogs.h"


namespace tessaly {

namespace {

// Being local to the function, the static is built on first use, however early
// SetCompressorDialogAnswer() is called.
std::function<bool(QWidget*, const BitmapInfoHeader&, CompressorChoice&, int)>& CompressorAnswer() {
  static std::function<bool(QWidget*, const BitmapInfoHeader&, CompressorChoice&, int)> answer;
  return answer;
}

}  // namespace

QDialog* CreateClipResizeDialog(QWidget* parent, Engine& e) { return new ClipResizeDialog(e, parent); }
QDialog* CreateLuminanceDialog(QWidget* parent, Engine& e) { return new LuminanceDialog(e, parent); }
QDialog* CreateNormalizationDialog(QWidget* parent, Engine& e) { return new NormalizationDialog(e.settings, parent); }

bool ChooseCompressorDialog(QWidget* parent, const BitmapInfoHeader& input, CompressorChoice& choice,
                            int output_container) {
  // Asked before the platform test, so a set answer also counts offscreen.
  if (CompressorAnswer()) return CompressorAnswer()(parent, input, choice, output_container);
  if (QGuiApplication::platformName() == "offscreen") return true;
  return RunCompressorDialog(parent, input, choice, output_container);
}

void SetCompressorDialogAnswer(std::function<bool(QWidget*, const BitmapInfoHeader&, CompressorChoice&, int)> answer) {
  CompressorAnswer() = std::move(answer);
}

void ShowAboutDialog(QWidget* parent) { AboutDialog(parent).exec(); }

WavJob AskProcessWav(QWidget* parent, const std::string& wav, const Settings& settings) {
  WavJob job;
  if (!wav.empty()) {
    WavJobEntry entry;
    // A declined add step leaves the job empty, which the caller takes as nothing to do.
    if (AskWavEntry(parent, wav, entry, {}, settings)) job.entries.push_back(std::move(entry));
    return job;
  }
  // The dialog works on `job` itself, which is why a cancelled one has to be emptied afterwards.
  WavFileListDialog dialog(job, parent, settings);
  if (dialog.exec() != QDialog::Accepted) job.entries.clear();  // Cancel: no job
  return job;
}

}  // namespace tessaly
