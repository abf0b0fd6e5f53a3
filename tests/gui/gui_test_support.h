// What the offscreen window tests share: files, tessaly-cli, the main window idle
// again, drops.
#pragma once
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>

#include "output/codec_output.h"
#include "project/ini_file.h"
#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/tool_dialogs.h"
#include "shell/trackbar.h"

namespace tessaly::gui_test {

inline const QString kSamples = QStringLiteral(TESSALY_SOURCE_DIR "/samples/");
inline const QString kFixtures = QStringLiteral(TESSALY_SOURCE_DIR "/tests/fixtures/");

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh engine and main window over a temporary folder (the current directory
// and the configuration folder), shown and active, the settings on the menus.
inline bool StartFreshWindow(std::unique_ptr<QTemporaryDir>& dir, std::unique_ptr<Engine>& e,
                             std::unique_ptr<MainWindow>& w) {
  dir = std::make_unique<QTemporaryDir>();
  if (!dir->isValid()) return false;
  qputenv("XDG_CONFIG_HOME", dir->filePath("config").toUtf8());
  QDir::setCurrent(dir->path());
  UseCodecOutput();  // as the program's main() does
  e = std::make_unique<Engine>();
  w = std::make_unique<MainWindow>(*e);
  w->show();
  QApplication::setActiveWindow(w.get());
  if (!QTest::qWaitForWindowActive(w.get())) return false;
  ApplySettingsToMenus(*e);
  return true;
}

// What a window test holds: the temporary folder, the engine and the main window
// of StartFreshWindow, and the helpers every test uses.
class WindowFixture {
 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<Engine> e_;
  std::unique_ptr<MainWindow> w_;

  QString Path(const QString& name) const { return dir_->filePath(name); }
  QAction* Act(int command) const { return w_->action(command); }
  bool Start() { return StartFreshWindow(dir_, e_, w_); }
  // Also forgets the answers a test gave the file and compressor dialogs.
  void Finish() {
    SetFileDialogAnswer({});
    SetCompressorDialogAnswer({});
    w_.reset();
    e_.reset();
    dir_.reset();
  }
};

// tessaly-cli with these arguments; its exit status.
inline int Cli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(TESSALY_CLI), args);
  p.waitForFinished(60000);
  if (p.exitCode() != 0) qWarning() << p.readAllStandardError();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Idle again after a run: the worker has ended and its last updates are shown.
inline bool WaitIdle(MainWindow& w, int ms = 20000) {
  return QTest::qWaitFor([&] { return !w.runActive() && !w.action(kCmdStop)->isEnabled(); }, ms) &&
         QTest::qWaitFor([&] { QCoreApplication::processEvents(); return !w.runActive(); }, 100);
}

// Runs the Qt Test object `Test` in an offscreen application, as every window test
// does. What the offscreen platform cannot do (raise a window and the like) is no
// fault here.
template <typename Test>
int RunOffscreen(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith("This plugin does not support")) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  });
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  Test test;
  return QTest::qExec(&test, argc, argv);
}

// Answers the modal dialogs that open while it lives: `answer` gets each one and
// returns true once it has dealt with it.
class ModalAnswer {
 public:
  explicit ModalAnswer(std::function<bool(QWidget*)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* w = QApplication::activeModalWidget(); w && w != last_.data() && answer_(w)) last_ = w;
    });
    timer_.start(10);
  }

 private:
  std::function<bool(QWidget*)> answer_;
  QPointer<QWidget> last_;  // dealt with, still closing
  QTimer timer_;
};

// Files dropped on the window, as a person drags them there.
inline void DropFiles(QWidget* w, const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
}

}  // namespace tessaly::gui_test
