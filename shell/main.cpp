// tessaly: the desktop program.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "output/codec_output.h"
#include "run/engine.h"
#include "shell/command_line.h"
#include "shell/main_window.h"
#include "shell/preferences.h"
#include "platform/cpu.h"
#include "project/ini_file.h"

using namespace tessaly;

namespace {

// The write end of the self-pipe: a signal handler may write to it and do nothing
// else; the window thread reads the other end when it becomes readable.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal) {
  const unsigned char byte = static_cast<unsigned char>(signal);
  const int saved = errno;
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
  std::signal(signal, SIG_DFL);  // a second one ends the program at once
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  Q_INIT_RESOURCE(tessaly);       // the icon, in the shell library's resources
  QApplication::setApplicationName("Tessaly");
  QApplication::setDesktopFileName("tessaly");
  // SIGINT, SIGTERM and SIGHUP are the Exit command: a run ends its files first. They are
  // installed before any worker can start, and an over-large file is a write error, not a kill.
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("tessaly: pipe");
    return 1;
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnStopSignal);
  std::signal(SIGXFSZ, SIG_IGN);
  // The stored instruction-set cap, before anything fills a kernel table.
  if (const std::string cap = StoredCpuCap(); !cap.empty()) SetCpuCap(cap);
  UseCodecOutput();  // Save AVI, containers and coded audio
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
    QSocketNotifier stop_signals(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&stop_signals, &QSocketNotifier::activated, &window, [&window] {
      unsigned char bytes[16];
      while (::read(g_signal_pipe[0], bytes, sizeof bytes) > 0) {
      }
      window.action(kCmdExit)->trigger();
    });
    status = app.exec();
    const RunControl& run = engine.run;
    // An unattended Save AVI reports how its run ended.
    if (command.action == CommandLineSwitch::SaveAvi && status == 0)
      status = run.worker_started && run.fatal_error.empty() && !run.stop_request && !engine.avi.files.empty() ? 0 : 1;
  }
  return status;
}
