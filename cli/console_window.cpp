/*
 * Keeps status texts under a mutex, sends warnings to stderr and draws a progress bar there.
 * RunProgress redraws one line in place with a carriage return, so EndProgress has to clear it
 * before the driver prints anything else. WorkerEnded passes the worker's end on to RunToEnd,
 * which sleeps until then.
 */
#include "cli/console_window.h"

#include <cstdio>

#include "cli/run_setup.h"
#include "platform/priority.h"

namespace tessaly {

void ConsoleWindow::SetStatText(StatItem item, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_[item] = text;
}

// The copy is made while the lock is held. An item that was never set gives an empty string.
std::string ConsoleWindow::StatText(StatItem item) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = texts_.find(item);
  return it == texts_.end() ? std::string() : it->second;
}

void ConsoleWindow::MessageBox(const std::string& text, const std::string& caption, MessageIcon) {
  // A run that cannot go on ("Error") is reported by the driver itself, in one
  // line; anything else (an output the run goes on without) is a warning.
  if (caption == "Error") return;
  std::fprintf(stderr, "tessaly-cli: %s: %s\n", caption.c_str(), text.c_str());
}

void ConsoleWindow::ApplySettingsToMenus(const Settings& settings) { SetProcessPriority(settings.Process_Priority); }

void ConsoleWindow::WorkerEnded(const RunOutcome&) { WakeRunToEnd(); }

namespace {
std::string Clock(int64_t ms) {
  // Fractions of a second are cut: 3725900 ms becomes 3725 s and prints as 01:02:05.
  const int64_t s = ms / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}
}  // namespace

void ConsoleWindow::RunProgress(double percent, int64_t elapsed_ms) {
  if (!show_progress_) return;
  // Redraws are at least 200 ms apart, except from 100 percent on. The initial -1 lets the first
  // call draw at once.
  if (last_draw_ms_ >= 0 && elapsed_ms - last_draw_ms_ < 200 && percent < 100.0) return;
  last_draw_ms_ = elapsed_ms;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(percent * kWidth / 100.0);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  // Assumes a steady pace: 25 percent after 10000 ms leaves 10000 * 75 / 25 = 30000 ms. Up to 0.5
  // percent dashes are shown, which also avoids dividing by zero.
  const int64_t remaining = percent > 0.5 ? static_cast<int64_t>(elapsed_ms * (100.0 - percent) / percent) : -1;
  std::fprintf(stderr, "\r[%s] %5.1f%%  elapsed %s  remaining %s", bar.c_str(), percent, Clock(elapsed_ms).c_str(),
               remaining >= 0 ? Clock(remaining).c_str() : "--:--:--");
  std::fflush(stderr);
  progress_drawn_ = true;
}

void ConsoleWindow::EndProgress() {
  if (progress_drawn_) std::fprintf(stderr, "\r%*s\r", 80, "");
  progress_drawn_ = false;
}

}  // namespace tessaly
