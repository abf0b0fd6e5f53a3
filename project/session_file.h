// Session files (".tsn"): a source list, its marked range and the settings, as text
// a person can edit, so that a conversion can be repeated or run from the command line.
#pragma once
#include <cstddef>
#include <string>

namespace tessaly {

struct Engine;

// The longest line a session file holds ("AddFile=" and the path included).
constexpr size_t kSessionLineLength = 1023;

// The session's text: "TessalySessionFile", one "AddFile=" line per source, the
// Location and the settings.
std::string SessionText(const Engine& e);

// Writes the session to `path` as given (the caller appends ".tsn"). Empty on success,
// else the message; a source path that would not read back (a line feed in it, or a
// line beyond kSessionLineLength) is refused and nothing is written.
std::string SaveSession(const Engine& e, const std::string& path);

// The output base name of a session path: cut at the last "." of the file name when
// it begins ".tsn" (any case), else the whole path.
std::string SessionBaseName(const std::string& path);

// The run a loaded session asks for; the front end starts it (StartRun) after
// switching its window to the running state.
enum class SessionRun {
  None,          // no source was opened: nothing to run
  FirstPicture,  // neither flag: the picture at the Location start
  Preview,       // FullRange with the display flag
  SaveAvi,       // FullRange with the AVI-output flag (the Statistics window shown)
};

struct LoadSessionResult {
  bool sources_opened = false;
  SessionRun run = SessionRun::None;
  std::string output_base;  // SessionBaseName of the path
};

// Empties the source list and opens the session's sources (all or none), reads its
// settings and Location, prepares the run it asks for (RunMode, display and
// AVI-output flags; with `avi_output` the AVI and audio output base is the session's
// base name) and runs ApplySettingsToMenus. MPEG2_Transport_PID and Window_Position
// are not taken from a session. When no source was opened the message box "File not
// found or bad file format !" is shown, unless an unattended AVI output was asked for.
LoadSessionResult LoadSession(Engine& e, const std::string& path, bool preview, bool avi_output);

}  // namespace tessaly
