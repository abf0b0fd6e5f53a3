// Window services that record everything a run sends, for assertions.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "run/window_services.h"

namespace tessaly {

// Takes the window's place during a run. Calls that send something store it under one mutex for
// later assertions, and calls that ask something are answered from fields the test sets
// beforehand. The vectors and counters keep repeated calls, while selection, accept_drops and
// texts hold only the latest value. The fields are public and read without the lock, so a test
// reads them once the worker has ended, or from on_trackbar, which runs on the thread that moved
// the trackbar.
class RecorderWindow : public WindowServices {
 public:
  void SetTrackbarPosition(int position) override {
    {
      // The inner scope releases the mutex before on_trackbar runs. The mutex is not recursive, so
      // a callback that led to another locking call here would otherwise deadlock. The position is
      // stored first, so a callback sees trackbar.size() == 2 at the second call.
      Lock l(m_);
      trackbar.push_back(position);
    }
    if (on_trackbar) on_trackbar();
  }
  void SetTrackbarSelection(int s, int e) override { Lock l(m_); selection = {s, e}; }
  bool StatisticsOpen() const override { return statistics_open; }
  void SetStatText(StatItem item, const std::string& text) override {
    Lock l(m_);
    texts[item] = text;
    text_log.emplace_back(item, text);
  }
  std::string StatText(StatItem item) const override {
    Lock l(m_);
    auto it = texts.find(item);
    // An item that was never set reads the same as one set to an empty text.
    return it == texts.end() ? std::string() : it->second;
  }
  void SetTitle(const std::string& t) override { Lock l(m_); titles.push_back(t); }
  void LayoutForPicture(int w, int h) override { Lock l(m_); layouts.push_back({w, h}); }
  void RestoreIdleMenus() override { Lock l(m_); ++idle_menus; }
  void SetWavJobMenus(bool running) override { Lock l(m_); wav_job_menus.push_back(running); }
  void AcceptDroppedFiles(bool a) override { Lock l(m_); accept_drops = a; }
  void BringToForeground() override { Lock l(m_); ++foreground; }
  void Beep() override { Lock l(m_); ++beeps; }
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon) override {
    Lock l(m_);
    // The icon is dropped; caption "Error" and text "injected fault" are kept as "Error: injected
    // fault".
    messages.push_back(caption + ": " + text);
  }
  bool ChooseCompressor(const BitmapInfoHeader&, CompressorChoice& c) override {
    Lock l(m_);
    // Counted before the answer is chosen, so a cancelled dialog counts too and leaves c as it
    // was.
    ++compressor_dialogs;
    if (!compressor) return false;
    c = *compressor;
    return true;
  }
  bool ScreenSize(int& w, int& h) const override {
    if (!screen) return false;
    w = screen->first, h = screen->second;
    return true;
  }
  void ApplySettingsToMenus(const Settings& s) override { Lock l(m_); applied_settings.push_back(s); }
  void WorkerEnded(const RunOutcome& o) override { Lock l(m_); worker_ended.push_back(o); }
  std::vector<RunOutcome> worker_ended;       // every WorkerEnded, in order
  std::optional<std::pair<int, int>> screen;  // none: no screen, as on the console
  std::vector<Settings> applied_settings;     // every ApplySettingsToMenus
  std::optional<CompressorChoice> compressor;  // none: the dialog is cancelled
  int compressor_dialogs = 0;

  std::function<void()> on_trackbar;  // called on the worker at every I picture
  bool statistics_open = true;
  std::vector<int> trackbar;
  std::pair<int, int> selection{-1, -1};
  std::map<StatItem, std::string> texts;
  std::vector<std::pair<StatItem, std::string>> text_log;
  std::vector<std::string> titles;
  std::vector<std::pair<int, int>> layouts;
  int idle_menus = 0;
  std::vector<bool> wav_job_menus;  // SetWavJobMenus calls in order
  bool accept_drops = false;
  int foreground = 0;
  int beeps = 0;
  std::vector<std::string> messages;

 private:
  using Lock = std::lock_guard<std::mutex>;
  // Mutable because StatText is const and still has to lock.
  mutable std::mutex m_;
};

}  // namespace tessaly
