/*
 * Carries calls from the worker thread to the main window on the window's own thread. Post()
 * queues a call and returns; Ask() queues one and blocks until the window answers, or until
 * Shutdown() answers false in its place. mutex_ guards the statistics texts, the waiting questions
 * and the closing flag, while the frame copy has a mutex of its own. A queued call may run after
 * its caller has returned, so arguments are captured by value.
 */
#include "shell/qt_window_services.h"

#include <QMetaObject>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <cstring>
#include <future>

#include "output/resize/resize.h"
#include "run/engine.h"
#include "shell/main_window.h"

#if defined(__SANITIZE_THREAD__)
// Qt's event queue locks with futexes ThreadSanitizer does not see: a posted call is
// announced to it as the hand-over it is.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TESSALY_TSAN_RELEASE(p) __tsan_release(p)
#define TESSALY_TSAN_ACQUIRE(p) __tsan_acquire(p)
#else
#define TESSALY_TSAN_RELEASE(p) (void)(p)
#define TESSALY_TSAN_ACQUIRE(p) (void)(p)
#endif

namespace tessaly {

// One waiting Ask(). The asker, the queued call and questions_ share it, as the queued call may
// still need it after the asker has gone.
struct QtWindowServices::Question {
  std::promise<bool> answer;
  std::atomic<bool> answered{false};
  void Answer(bool value) {
    // The window and Shutdown() may both answer: the first one counts, and a second set_value()
    // would throw.
    if (!answered.exchange(true)) answer.set_value(value);
  }
};

QtWindowServices::QtWindowServices(MainWindow* window) : window_(window) {}

QtWindowServices::~QtWindowServices() { Shutdown(); }

void QtWindowServices::Post(std::function<void(MainWindow&)> call) {
  QPointer<MainWindow> target(window_);
  // Comes before the queueing, because the window thread may run the call as soon as it is queued.
  TESSALY_TSAN_RELEASE(this);
  QMetaObject::invokeMethod(
      window_, [this, target, call = std::move(call)] {
        TESSALY_TSAN_ACQUIRE(this);
        if (target) call(*target);
      },
      Qt::QueuedConnection);
}

bool QtWindowServices::Ask(const std::function<bool(MainWindow&)>& ask) {
  // On the window thread, waiting for a call queued to that same thread would never end.
  if (QThread::currentThread() == window_->thread()) return ask(*window_);
  auto q = std::make_shared<Question>();
  std::future<bool> answer = q->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock that also adds the question: either Shutdown() finds it in the list or
    // it is refused here, so none slips in between and waits on.
    if (closing_) return false;
    questions_.push_back(q);
  }
  Post([q, ask](MainWindow& w) { q->Answer(ask(w)); });
  const bool result = answer.get();
  // An answer from Shutdown() arrives while it still holds the lock; taking the lock here keeps
  // the list unchanged until its loop is done.
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(questions_, q);
  return result;
}

void QtWindowServices::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
  for (auto& q : questions_) q->Answer(false);
}

void QtWindowServices::SetTrackbarPosition(int position) {
  Post([position](MainWindow& w) { w.OnTrackbarPosition(position); });
}

void QtWindowServices::SetTrackbarSelection(int start, int end) {
  Post([start, end](MainWindow& w) { w.OnTrackbarSelection(start, end); });
}

void QtWindowServices::SetStatText(StatItem item, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock SetStatisticsOpen() takes, so a text cannot be stored just after
    // closing has emptied the map.
    if (!statistics_open_) return;  // no window, no text
    texts_[item] = text;
  }
  Post([item, text](MainWindow& w) { w.OnStatText(item, text); });
}

std::string QtWindowServices::StatText(StatItem item) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = texts_.find(item);
  return it == texts_.end() ? std::string() : it->second;
}

void QtWindowServices::SetStatisticsOpen(bool open) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
  statistics_open_ = open;
}

void QtWindowServices::SetTitle(const std::string& title) {
  Post([title](MainWindow& w) { w.OnTitle(title); });
}

void QtWindowServices::LayoutForPicture(int width, int height) {
  // On the worker thread: the geometry is the run's own.
  const Engine& e = window_->engine();
  const double aspect = DisplayAspect(e.seq.aspect_ratio_information, e.seq.horizontal_size, e.seq.vertical_size,
                                      e.frames.coded_width, e.frames.coded_height, e.run_settings.Picture_Size);
  // Only the finished numbers go to the window thread, so the queued call does not need the run's
  // geometry.
  Post([width, height, aspect](MainWindow& w) { w.LayoutForPicture(width, height, aspect); });
}

void QtWindowServices::RestoreIdleMenus() {
  Post([](MainWindow& w) { w.OnRunEnded(); });
}

// Calls posted by one thread run in order, so the window handles the worker's earlier updates
// before this one.
void QtWindowServices::WorkerEnded(const RunOutcome& outcome) {
  Post([outcome](MainWindow& w) { w.runs().OnWorkerEnded(outcome); });
}

void QtWindowServices::SetWavJobMenus(bool running) {
  Post([running](MainWindow& w) { w.OnWavJobMenus(running); });
}

void QtWindowServices::AcceptDroppedFiles(bool accept) {
  Post([accept](MainWindow& w) { w.setAcceptDrops(accept); });
}

void QtWindowServices::BringToForeground() {
  // Offscreen there is nothing to bring forward.
  if (QGuiApplication::platformName() == "offscreen") return;
  Post([](MainWindow& w) {
    w.raise();
    w.activateWindow();
  });
}

void QtWindowServices::Beep() {
  Post([](MainWindow& w) { w.OnBeep(); });
}

void QtWindowServices::MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
  Ask([text, caption, icon](MainWindow& w) {
    w.ShowMessage(text, caption, icon);
    return true;
  });
}

bool QtWindowServices::ChooseCompressor(const BitmapInfoHeader& input, CompressorChoice& choice) {
  // The window fills a shared copy: after Shutdown() this method can return while the window still
  // works on the choice, and a reference to the caller's object would then dangle. The copy is
  // taken over only on true.
  auto chosen = std::make_shared<CompressorChoice>(choice);
  const bool ok = Ask([input, chosen](MainWindow& w) { return w.ChooseCompressor(input, *chosen); });
  if (ok) choice = *chosen;
  return ok;
}

bool QtWindowServices::ScreenSize(int& width, int& height) const {
  // The window's screen is asked for on its own thread only; elsewhere the result is false and
  // width and height stay as they were.
  if (QThread::currentThread() != window_->thread()) return false;
  const QScreen* screen = window_->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  width = screen->geometry().width();
  height = screen->geometry().height();
  return true;
}

void QtWindowServices::ApplySettingsToMenus(const Settings&) {
  if (QThread::currentThread() == window_->thread()) window_->ShowSettings();
  else Post([](MainWindow& w) { w.ShowSettings(); });
}

void QtWindowServices::ShowFrame(const uint8_t* data, int width, int height, int store_flag) {
  if (!data || width <= 0 || height <= 0) return;
  {
    std::lock_guard<std::mutex> lock(frame_.mutex);
    // A 720 x 480 frame takes 1,036,800 bytes as RGB and 691,200 at two bytes a pixel. The copy is
    // made even while a repaint waits, so that repaint finds the newest frame.
    const size_t bytes = size_t(width) * height * (store_flag == kStoreRgb ? 3 : 2);
    frame_.pixels.assign(data, data + bytes);
    frame_.width = width;
    frame_.height = height;
    frame_.store_flag = store_flag;
  }
  // One repaint waiting at a time: a slow window skips frames, never the worker.
  if (!repaint_pending_.exchange(true))
    Post([this](MainWindow& w) {
      // Cleared before OnFrame(), so a frame stored meanwhile queues another repaint; cleared
      // after it, that frame could stay unshown.
      repaint_pending_ = false;
      w.OnFrame();
    });
}

}  // namespace tessaly
