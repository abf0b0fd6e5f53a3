// The ini file "Tessaly.ini": the settings kept between uses of the program, read
// at start-up and written at exit, eighteen lines in a fixed order (the sixteen
// of older files, then Output_Container and Container_Audio).
#pragma once
#include <string>
#include <string_view>

#include "platform/cpu.h"
#include "project/settings.h"

namespace tessaly {

struct Engine;

// The program directory, where the ini lives and snapshots go:
// $XDG_CONFIG_HOME/tessaly/ (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/tessaly/ (the home directory of the password database without HOME),
// with a trailing "/". Empty when none is known. It is not created here.
std::string ProgramDirectory();
// Creates the program directory and its missing parents (mode 0700). Empty on
// success, else the message.
std::string MakeProgramDirectory();
// ProgramDirectory() + "Tessaly.ini"; empty without a program directory.
std::string IniPath();

enum class IniReading {
  Read,          // INI_Version 1: read up to its end or its first line out of place
  OtherVersion,  // no INI_Version 1 line first: defaults
  Unreadable,    // missing, not a regular file, unreadable: defaults
};

// The ini's own reading of a text: its lines strictly in order. Fields not
// reached keep what they hold; the caller starts from defaults. A value read out of
// its range leaves that field alone and the reading goes on; a line whose key is out
// of place, or a value that cannot be read, ends the reading (the values read before
// it in that line are kept).
IniReading ReadIniText(std::string_view text, Settings& s, WindowState& w);

// Fills e.settings (the ini's fields, from the defaults of this processor) and
// e.window_state from the ini at `path`, then checks Window_Position against the
// screen of e.window (100, 100 when the window would not lie on it; kept as read
// without a screen). iDCT_Algorithm is brought in line with the processor only by
// ApplySettingsToMenus, which the caller runs next.
IniReading LoadIni(Engine& e, const std::string& path = IniPath());

// The same reading for callers without an engine (no screen).
IniReading LoadIniSettings(const std::string& path, const ProcessorFlags& cpu, Settings& s, WindowState& w);

// Any key of the ini set from its text (SetSettingByKey; Window_Position "X,Y" into `w`).
std::string SetIniKey(Settings& s, WindowState& w, std::string_view key, std::string_view value);

// The eighteen lines as SaveIni writes them.
std::string IniText(const Settings& s, const WindowState& w);

// Writes the ini. When `path` is the ini of the program directory, the directory is
// created first if it is missing. Empty on success, else the message (nothing else
// changes).
std::string SaveIni(const Engine& e, const std::string& path = IniPath());

// After LoadIni, LoadSession and Load Project: iDCT_Algorithm in line with this
// processor, then the window's menus and dialogs (WindowServices::ApplySettingsToMenus).
// The colour-conversion set of YUVRGB_Scale is taken at each run's first frame.
void ApplySettingsToMenus(Engine& e);

}  // namespace tessaly
