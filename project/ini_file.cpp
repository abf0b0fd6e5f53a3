/*
 * Finds the settings folder, and reads and writes the ini as a fixed sequence of KEY=value lines.
 * Loading starts from the processor's defaults in temporary records, lets ReadIniText overwrite
 * them line by line, and then replaces the caller's records whatever the outcome. Reading and
 * writing walk the same key table, so its order is the file format: moving an entry makes existing
 * files stop being read at that point. ApplySettingsToMenus comes after loading, once the settings
 * are in place.
 */
#include "project/ini_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "project/text_file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr size_t kIniLimit = 1 << 20;  // far more than eighteen lines ever need

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  // The strings of the password entry lie in this buffer, so the folder is returned as a copy
  // before the buffer goes.
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A user without an entry also gives 0, with found left null.
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// An int field of the ini, in the order of the file after INI_Version and
// Window_Position; Norm_Ratio and MPEG2_Transport_PID have their own readings.
const char* const kIniKeys[] = {"iDCT_Algorithm", "YUVRGB_Scale", "Field_Operation", "Track_Number",
                                "Channel_Format", "AC3",           "DR_Control",      "DS_Downmix",
                                "MPA",            "SRC_Precision", "Norm_Ratio",      "MPEG2_Transport_PID",
                                "Process_Priority", "Store_Flag",
                                // Lines an older ini lacks (its reading ends before them: the defaults).
                                "Output_Container", "Container_Audio"};

}  // namespace

std::string ProgramDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    std::string d = xdg;
    if (d.back() != '/') d += '/';
    return d + "tessaly/";
  }
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return home + (home.back() == '/' ? "" : "/") + ".config/tessaly/";
}

std::string MakeProgramDirectory() {
  const std::string dir = ProgramDirectory();
  if (dir.empty()) return "No folder for the settings (neither XDG_CONFIG_HOME nor a home directory is known)";
  // Starts past the root slash and cuts at each later one. The trailing slash makes the last
  // folder count too: /home/u/.config/tessaly/ tries /home, /home/u, /home/u/.config and
  // /home/u/.config/tessaly in turn.
  for (size_t p = 1; p < dir.size(); ++p) {
    if (dir[p] != '/') continue;
    const std::string part = dir.substr(0, p);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "Cannot create " + part + ": " + std::strerror(errno);
  }
  // EEXIST is also reported for a plain file of that name, so the result is checked to be a
  // folder.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "Cannot create " + dir + ": not a folder";
  return {};
}

std::string IniPath() {
  const std::string dir = ProgramDirectory();
  return dir.empty() ? std::string() : dir + "Tessaly.ini";
}

IniReading ReadIniText(std::string_view text, Settings& s, WindowState& w) {
  // A formatted read of "KEY=%d\n" lines: the line feed of each format also passes
  // over blank lines and the blanks that begin the next line.
  std::vector<std::string_view> lines;
  for (size_t p = 0; p < text.size();) {
    size_t end = text.find('\n', p);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(p, end - p);
    // Without a final line feed this steps past the end of the text, which ends the loop.
    p = end + 1;
    const size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos) continue;
    lines.push_back(line.substr(first));
  }
  size_t next = 0;
  // The value of the next line when it is "KEY=..."; false when the reading ends.
  auto value_of = [&](std::string_view key, std::string_view* value) {
    if (next >= lines.size()) return false;
    const std::string_view line = lines[next];
    // The equals sign must follow the key at once: for AC3, "AC3=1" matches but "AC3 =1" and
    // "AC31=1" do not. A mismatch leaves next where it is.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') return false;
    *value = line.substr(key.size() + 1);
    ++next;
    return true;
  };

  std::string_view value, rest;
  long long v[2];
  // Nothing has been stored up to here, so another version leaves both records as they came.
  if (!value_of("INI_Version", &value) || ScanValues(value, "d", v, &rest) != 1 || v[0] != 1)
    return IniReading::OtherVersion;
  if (!Blank(rest)) return IniReading::Read;

  if (!value_of("Window_Position", &value)) return IniReading::Read;
  const int n = ScanValues(value, "dd", v, &rest);
  // Stored before the count is checked: a line with only X sets X, keeps the old Y and ends the
  // reading.
  for (int i = 0; i < n; ++i) w.Window_Position[i] = static_cast<int>(v[i]);
  if (n != 2 || !Blank(rest)) return IniReading::Read;

  for (const char* key : kIniKeys) {
    if (!value_of(key, &value)) return IniReading::Read;
    if (!std::strcmp(key, "MPEG2_Transport_PID")) {
      if (!ReadTransportPid(s, value)) return IniReading::Read;
      continue;
    }
    if (ScanValues(value, "d", v, &rest) != 1) return IniReading::Read;
    // SetSettingByKey holds each key's range; a value outside it is not taken.
    (void)SetSettingByKey(s, key, std::to_string(v[0]));
    // Tested after the value was handed over, so text behind a number ends the reading but does
    // not undo that number.
    if (!Blank(rest)) return IniReading::Read;
  }
  return IniReading::Read;
}

IniReading LoadIniSettings(const std::string& path, const ProcessorFlags& cpu, Settings& s, WindowState& w) {
  // Every field the ini holds starts from its default; the rest of the record stays.
  Settings t = DefaultSettings(cpu);
  t.Luminance = s.Luminance;
  t.Picture_Size = s.Picture_Size;
  t.Resize_Function = s.Resize_Function;
  WindowState tw;
  std::string text;
  // Stays so when the path is empty or the file cannot be read; the defaults are then handed back.
  IniReading r = IniReading::Unreadable;
  // Another version changes nothing: every field keeps its default.
  if (!path.empty() && ReadTextFile(path, kIniLimit, &text)) r = ReadIniText(text, t, tw);
  s = t;
  w = tw;
  return r;
}

IniReading LoadIni(Engine& e, const std::string& path) {
  const IniReading r = LoadIniSettings(path, e.cpu, e.settings, e.window_state);
  int width = 0, height = 0;
  int* p = e.window_state.Window_Position;
  // At least 100 pixels must remain to the right of and below the corner: a width of 1920 accepts
  // X from 0 to 1820. The sums are 64-bit because a coordinate read from the file may be near the
  // int limit.
  if (e.window->ScreenSize(width, height) &&
      (p[0] < 0 || p[1] < 0 || int64_t(p[0]) + 100 > width || int64_t(p[1]) + 100 > height)) {
    p[0] = 100;
    p[1] = 100;
  }
  return r;
}

std::string SetIniKey(Settings& s, WindowState& w, std::string_view key, std::string_view value) {
  if (key != "Window_Position") return SetSettingByKey(s, key, value);
  long long v[2];
  std::string_view rest;
  // Stricter than the ini reading, which lets blanks follow the numbers. Both are scanned before
  // either is stored, so a bad value leaves the position unchanged.
  if (ScanValues(value, "dd", v, &rest) != 2 || !rest.empty())
    return "Window_Position: expected X,Y, got '" + std::string(value) + "'";
  w.Window_Position[0] = static_cast<int>(v[0]);
  w.Window_Position[1] = static_cast<int>(v[1]);
  return {};
}

std::string IniText(const Settings& s, const WindowState& w) {
  std::string text = "INI_Version=1\nWindow_Position=" + std::to_string(w.Window_Position[0]) + "," +
                     std::to_string(w.Window_Position[1]) + "\n";
  for (const char* key : kIniKeys) text.append(key).append("=").append(SettingText(s, key)).append("\n");
  return text;
}

std::string SaveIni(const Engine& e, const std::string& path) {
  if (path.empty()) return "No folder for the settings (neither XDG_CONFIG_HOME nor a home directory is known)";
  // Only the program's own ini has its folder made; for another path no folder is created here.
  if (path == IniPath())
    if (std::string error = MakeProgramDirectory(); !error.empty()) return error;
  return WriteTextFile(path, IniText(e.settings, e.window_state));
}

void ApplySettingsToMenus(Engine& e) {
  // Must come first, so that the window is given the adjusted settings.
  NormaliseIdct(e.settings, e.cpu);
  e.window->ApplySettingsToMenus(e.settings);
}

}  // namespace tessaly
