// tessaly: the desktop program.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "run/engine.h"
#include "shell/command_line.h"
#include "shell/main_window.h"
#include "project/ini_file.h"

using namespace tessaly;

namespace {

std::atomic<int> g_stop_signal{0};

extern "C" void OnStopSignal(int signal) {
  g_stop_signal = signal;
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  Q_INIT_RESOURCE(tessaly);       // the icon, in the shell library's resources
  QApplication::setApplicationName("Tessaly");
  QApplication::setDesktopFileName("tessaly");
  Engine engine;
  int status = 0;
  {
    MainWindow window(engine);
    LoadIni(engine);
    window.move(engine.window_state.Window_Position[0], engine.window_state.Window_Position[1]);
    window.show();
    ApplySettingsToMenus(engine);

    const CommandLine command = ParseCommandLine(argc, argv);
    const bool offscreen = QGuiApplication::platformName() == "offscreen";
    if (command.action == CommandLineSwitch::SaveAvi) {
      engine.run.unattended = 1;
      if (!window.RunSession(command.session, false, true)) {
        std::fprintf(stderr, "tessaly: %s: no source file could be opened\n", command.session.c_str());
        // Offscreen there is no window a person could close.
        if (offscreen) return 1;
      }
    } else if (command.action == CommandLineSwitch::Preview) {
      if (!window.RunSession(command.session, true, false)) {
        std::fprintf(stderr, "tessaly: %s: no source file could be opened\n", command.session.c_str());
        if (offscreen) return 1;
      }
    }
    if (command.action == CommandLineSwitch::Open) window.OpenDroppedFile(command.session);
    // SIGINT, SIGTERM and SIGHUP are the Exit command: a run ends its files first.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnStopSignal);
    QTimer stop_poll;
    QObject::connect(&stop_poll, &QTimer::timeout, &window, [&window] {
      if (g_stop_signal.exchange(0)) window.action(kCmdExit)->trigger();
    });
    stop_poll.start(100);
    status = app.exec();
    const RunControl& run = engine.run;
    // An unattended Save AVI reports how its run ended.
    if (command.action == CommandLineSwitch::SaveAvi && status == 0)
      status = run.worker_started && run.fatal_error.empty() && !run.stop_request && !engine.avi.files.empty() ? 0 : 1;
  }
  return status;
}
