/*
 * Runs the commands that work with stored settings and sessions: printing or saving the settings,
 * saving a session, and starting from one. Each sets up an Engine whose window must be in place
 * before the settings are applied, as ApplySetOptions calls it. StartSession either finishes the
 * job itself or rewrites the options so that its caller can carry on with an ordinary command.
 */
#include "cli/session_commands.h"

#include <cstdio>
#include <string>

#include "cli/console_window.h"
#include "cli/run_setup.h"
#include "platform/compressor.h"
#include "project/ini_file.h"
#include "project/session_file.h"
#include "run/engine.h"

namespace tessaly {

int RunSettingsCommand(const CliOptions& o) {
  Engine e;
  ConsoleWindow window(false);
  e.window = &window;
  LoadIniOption(e, o);
  if (std::string error = ApplySetOptions(e, o); !error.empty()) return Fail(error);
  const Settings& s = e.settings;
  const PictureSize& p = s.Picture_Size;
  // The ini text comes first, then three settings in the KEY=VALUE form.
  std::fputs(IniText(s, e.window_state).c_str(), stdout);
  std::printf("Resize_Function=%d\nLuminance=%d,%d\nPicture_Size=%d,%d,%d,%d,%d,%d\n", s.Resize_Function,
              s.Luminance.gain, s.Luminance.offset, p.ClipTop, p.ClipBottom, p.ClipLeft, p.ClipRight,
              p.WidthReduction, p.HeightReduction);
  if (!o.output_base.empty())
    if (std::string error = SaveIni(e, o.output_base); !error.empty()) return Fail(error);
  return 0;
}

int RunSaveSessionCommand(const CliOptions& o) {
  Engine e;
  ConsoleWindow window(false);
  e.window = &window;
  if (std::string error = PrepareEngine(e, o); !error.empty()) return Fail(error);
  const std::string path = o.output_base + ".tsn";
  if (std::string error = SaveSession(e, path); !error.empty()) return Fail(error);
  if (!o.quiet) std::fprintf(stderr, "%s\n", path.c_str());
  return 0;
}

// Returns an exit status when the work is done or has failed. Returns nullopt when the engine is
// loaded and the caller should go on with the command now in o.command.
std::optional<int> StartSession(Engine& e, ConsoleWindow& window, CliOptions& o) {
  // Checked before the session is loaded, so a wrong name is reported at once.
  if (o.session_run == "avi" && !FindCompressor(o.codec))
    return Fail("no compressor '" + o.codec + "' (tessaly-cli avi --codec list shows the choices)");
  LoadIniOption(e, o);
  // What "/saveavi" runs is unattended: no message box when nothing opens.
  e.run.unattended = o.session_run == "avi" ? 1 : 0;
  const LoadSessionResult r = LoadSession(e, o.sources[0], o.session_run == "preview", o.session_run == "avi");
  if (!r.sources_opened) return Fail("File not found or bad file format !");
  // --set changes what the session holds, as it does the ini's settings.
  if (std::string error = ApplySetOptions(e, o); !error.empty()) return Fail(error);
  if (o.session_run == "avi" || o.session_run == "project") {
    // The output name comes from the session, which is why ParseCommandLine refuses -o for this
    // command.
    o.command = o.session_run;
    o.output_base = r.output_base;
    o.keep_avi_extension = true;
    return std::nullopt;
  }
  if (o.session_run == "preview") {
    o.command = "decode";
    return std::nullopt;
  }
  // The first picture at the Location start, as the window shows it.
  RunToEnd(e, CurrentRequest(e));
  window.EndProgress();
  if (!e.run.fatal_error.empty()) return Fail(e.run.fatal_error);
  // A run can end without a fatal error and still have found no picture, so both signs are checked
  // before printing one.
  if (!e.run.source_open || e.sequence_extensions == 0) return Fail("no MPEG-2 sequence header found in the sources");
  // File in decimal and sector in hexadecimal, the same notation as --range.
  std::printf("picture: %d,%llX\n", e.range.current_picture_file,
              static_cast<unsigned long long>(e.range.current_picture_sector));
  std::printf("trackbar: %d\n", window.trackbar());
  return 0;
}

}  // namespace tessaly
