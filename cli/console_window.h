// Window services for the headless driver: texts are kept, messages go to stderr,
// and a progress bar is drawn on stderr when it is a terminal.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "run/window_services.h"

namespace tessaly {

class ConsoleWindow : public WindowServices {
 public:
  explicit ConsoleWindow(bool show_progress) : show_progress_(show_progress) {}

  void SetTrackbarPosition(int position) override { trackbar_ = position; }
  void SetTrackbarSelection(int, int) override {}
  bool StatisticsOpen() const override { return false; }
  void SetStatText(StatItem item, const std::string& text) override;
  std::string StatText(StatItem item) const override;
  void SetTitle(const std::string& title) override { title_ = title; }
  void LayoutForPicture(int, int) override {}
  void RestoreIdleMenus() override {}
  void AcceptDroppedFiles(bool) override {}
  void BringToForeground() override {}
  void Beep() override {}
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void RunProgress(double percent, int64_t elapsed_ms) override;
  // The choice given on the command line; there is no dialog to cancel.
  bool ChooseCompressor(const BitmapInfoHeader&, CompressorChoice& choice) override {
    choice = compressor_choice;
    return true;
  }
  CompressorChoice compressor_choice;
  // No menus: only the process priority follows the settings.
  void ApplySettingsToMenus(const Settings& settings) override;
  // Wakes RunToEnd, which sleeps until the worker ends.
  void WorkerEnded(const RunOutcome& outcome) override;

  // Clears the progress line before other output.
  void EndProgress();
  const std::string& title() const { return title_; }
  int trackbar() const { return trackbar_; }

 private:
  bool show_progress_;
  bool progress_drawn_ = false;
  int64_t last_draw_ms_ = -1;
  int trackbar_ = 0;
  std::string title_;
  mutable std::mutex mutex_;
  std::map<StatItem, std::string> texts_;
};

}  // namespace tessaly
