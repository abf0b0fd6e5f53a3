// The window services of the desktop program. Every update from the worker is
// posted to the window thread and returns at once; only the compressor choice and
// message boxes wait for an answer, and they block the worker, never the window
// thread. Texts of the Statistics window are mirrored here so that the worker can
// read them back without a round trip.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/window_services.h"

namespace tessaly {

class MainWindow;

// The last frame shown: a copy, so that painting never reads a buffer the worker
// is writing.
struct FrameCopy {
  std::mutex mutex;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int store_flag = 0;
};

class QtWindowServices : public WindowServices {
 public:
  explicit QtWindowServices(MainWindow* window);
  ~QtWindowServices() override;

  void SetTrackbarPosition(int position) override;
  void SetTrackbarSelection(int start, int end) override;
  bool StatisticsOpen() const override { return statistics_open_; }
  void SetStatText(StatItem item, const std::string& text) override;
  std::string StatText(StatItem item) const override;
  void SetTitle(const std::string& title) override;
  void LayoutForPicture(int width, int height) override;
  void RestoreIdleMenus() override;
  void WorkerEnded(const RunOutcome& outcome) override;
  void SetWavJobMenus(bool running) override;
  void AcceptDroppedFiles(bool accept) override;
  void BringToForeground() override;
  void Beep() override;
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void ShowFrame(const uint8_t* data, int width, int height, int store_flag) override;
  bool ChooseCompressor(const BitmapInfoHeader& input, CompressorChoice& choice) override;
  bool ScreenSize(int& width, int& height) const override;
  void ApplySettingsToMenus(const Settings& settings) override;

  // Window thread: the Statistics window was created (its texts start empty) or closed.
  void SetStatisticsOpen(bool open);
  // Window thread, at shut-down: questions still waiting, and any asked from now
  // on, are answered "cancel" at once, so that the worker can end.
  void Shutdown();

  FrameCopy& frame() { return frame_; }

 private:
  struct Question;
  void Post(std::function<void(MainWindow&)> call);
  // Runs `ask` on the window thread and waits for its answer (directly when
  // called there).
  bool Ask(const std::function<bool(MainWindow&)>& ask);

  MainWindow* window_;
  std::atomic<bool> statistics_open_{false};
  std::atomic<bool> repaint_pending_{false};
  mutable std::mutex mutex_;
  std::map<StatItem, std::string> texts_;
  bool closing_ = false;  // under mutex_
  std::vector<std::shared_ptr<Question>> questions_;
  FrameCopy frame_;
};

}  // namespace tessaly
