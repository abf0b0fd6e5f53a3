// The one interface through which a run reaches the window: trackbar, statistics
// texts, title, menu states, beep and message boxes. Implemented by the Qt shell,
// by the console driver and by a recorder for tests.
#pragma once
#include <cstdint>
#include <string>

#include "platform/compressor.h"
#include "project/settings.h"
#include "run/run_request.h"

namespace tessaly {

// Fields of the Statistics window.
enum class StatItem {
  Coded,
  Playback,
  FrameRate,
  VobId,
  CellId,
  VideoType,
  FrameType,
  AspectRatio,
  Remaining,
  Elapsed,
  AviSize,
  AviFileNumber,
  InstFps,
  AudioFormat,
  Timestamp,
  AviBitrate,
  Info,
  VideoBitrate,  // a progress bar; its text is the position
  ProjectedSize,
  AvgFps,
  BitsPerPixel,
  KeyframeRatio,
};

enum class MessageIcon { Error, Warning, Information };

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  virtual void SetTrackbarPosition(int position) = 0;
  virtual void SetTrackbarSelection(int start, int end) = 0;

  virtual bool StatisticsOpen() const = 0;
  virtual void SetStatText(StatItem item, const std::string& text) = 0;
  virtual std::string StatText(StatItem item) const = 0;

  virtual void SetTitle(const std::string& title) = 0;
  // Lays the main window out for a picture of this size.
  virtual void LayoutForPicture(int width, int height) = 0;

  // End of a run that had switched the menus to the running state.
  virtual void RestoreIdleMenus() = 0;
  // A Process WAV job starts (true: Open, Process WAV, Load Project, Load Session
  // and the "Audio" menu greyed, Stop enabled) or ends (false: the reverse).
  virtual void SetWavJobMenus(bool /*running*/) {}
  virtual void AcceptDroppedFiles(bool accept) = 0;
  virtual void BringToForeground() = 0;
  virtual void Beep() = 0;
  virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;

  // Shows an output frame while the display flag is set: width x height pixels,
  // bottom-up BGR rows (Store_Flag 1) or YUY2 rows (Store_Flag 2).
  virtual void ShowFrame(const uint8_t* /*data*/, int /*width*/, int /*height*/, int /*store_flag*/) {}

  // The compressor choice of a Save AVI run, for frames in the `input` format.
  // False when the user cancels (the run then ends and writes nothing).
  virtual bool ChooseCompressor(const BitmapInfoHeader& /*input*/, CompressorChoice& /*choice*/) { return false; }

  // Progress of a full-range run at every I picture: percent done, elapsed
  // milliseconds. For front ends that show a bar of their own.
  virtual void RunProgress(double /*percent*/, int64_t /*elapsed_ms*/) {}

  // The screen's size in pixels, for the check of the stored window position. False
  // when there is no screen (the console): the position is then kept as read.
  virtual bool ScreenSize(int& /*width*/, int& /*height*/) const { return false; }

  // After LoadIni, LoadSession and Load Project, once iDCT_Algorithm is in line with
  // this processor: every menu check mark shows these settings, the Luminance
  // Filter and Clip & Resize dialogs, when open, are made again with their values,
  // and the process priority follows Process_Priority (SetProcessPriority of
  // platform/priority.h; the recorder of the tests leaves it alone).
  virtual void ApplySettingsToMenus(const Settings& /*settings*/) {}

  // The last call of a worker (a run's or a Process WAV job's), from its thread,
  // once WorkerEnded() holds: how it ended. The front end learns of the end here.
  virtual void WorkerEnded(const RunOutcome& /*outcome*/) {}
};

// Does nothing; for runs nobody watches.
class NullWindow : public WindowServices {
 public:
  void SetTrackbarPosition(int) override {}
  void SetTrackbarSelection(int, int) override {}
  bool StatisticsOpen() const override { return false; }
  void SetStatText(StatItem, const std::string&) override {}
  std::string StatText(StatItem) const override { return {}; }
  void SetTitle(const std::string&) override {}
  void LayoutForPicture(int, int) override {}
  void RestoreIdleMenus() override {}
  void AcceptDroppedFiles(bool) override {}
  void BringToForeground() override {}
  void Beep() override {}
  void MessageBox(const std::string&, const std::string&, MessageIcon) override {}
};

}  // namespace tessaly
