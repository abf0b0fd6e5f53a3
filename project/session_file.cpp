#include "project/session_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "input/source_list.h"
#include "platform/file.h"
#include "project/ini_file.h"
#include "project/text_file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr char kMagic[] = "TessalySessionFile";
// 256 sources of the longest line and the settings fit many times over.
constexpr size_t kSessionLimit = 4 << 20;

// The settings lines after Location, with the formats of their values.
struct SessionKey {
  const char* key;
  const char* kinds;  // ScanValues
};
// Rows are written in this order. The length of `kinds` is the number of values a line must
// supply; the longest has six, which is the size of the value array in LoadSession, so a longer
// row needs a larger array there.
const SessionKey kSessionKeys[] = {
    {"iDCT_Algorithm", "d"}, {"Field_Operation", "d"}, {"Store_Flag", "d"},   {"YUVRGB_Scale", "d"},
    {"Luminance", "dd"},     {"Picture_Size", "dddddd"}, {"Resize_Function", "d"}, {"Track_Number", "d"},
    {"Channel_Format", "d"}, {"AC3", "d"},             {"DR_Control", "d"},   {"DS_Downmix", "d"},
    {"MPA", "d"},            {"SRC_Precision", "d"},   {"Norm_Ratio", "d"},   {"Process_Priority", "d"},
    // Older sessions lack these: AVI files.
    {"Output_Container", "d"}, {"Container_Audio", "d"},
};

// The value of the first line whose name (the text before its first "=") contains
// `key`. A path on an AddFile line is not a name, so a source named "AC3 track.vob"
// sets nothing.
bool FindValue(const std::vector<std::string>& lines, std::string_view key, std::string_view* value) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A substring test, so blanks around a name do no harm: " AC3 =3" is found for "AC3" and
    // yields "3". A key contained in another key's name would match whichever line comes first.
    if (std::string_view(line).substr(0, eq).find(key) == std::string_view::npos) continue;
    *value = std::string_view(line).substr(eq + 1);
    // The result is a view into `lines`, valid only while that vector and its strings stay
    // unchanged.
    return true;
  }
  return false;
}

}  // namespace

std::string SessionText(const Engine& e) {
  std::string text = std::string(kMagic) + "\n";
  for (const std::string& name : e.sources.names) text.append("AddFile=").append(name).append("\n");
  const Location& l = e.range.location;
  char location[96];
  std::snprintf(location, sizeof location, "Location=%d,%llX,%d,%llX\n", l.start_file,
                static_cast<unsigned long long>(l.start_sector), l.end_file, static_cast<unsigned long long>(l.end_sector));
  text += location;
  // The DVD title these sources and this range are (readers that do not know the
  // key pass over it).
  if (e.dvd.title) text.append("DVD_Title=").append(std::to_string(e.dvd.title)).append("\n");
  for (const SessionKey& k : kSessionKeys) {
    // Written in its place for the person reading the file; not read back.
    if (!std::strcmp(k.key, "Process_Priority"))
      text.append("MPEG2_Transport_PID=").append(TransportPidText(e.settings)).append("\n");
    text.append(k.key).append("=").append(SettingText(e.settings, k.key)).append("\n");
  }
  return text;
}

std::string SaveSession(const Engine& e, const std::string& path) {
  for (const std::string& name : e.sources.names) {
    if (name.find_first_of("\n\r") != std::string::npos || name.find('\0') != std::string::npos)
      return "A session cannot hold the file name " + name + " (it has a line break)";
    if (name.size() + 8 > kSessionLineLength)
      return "A session cannot hold a path of more than " + std::to_string(kSessionLineLength - 8) +
             " characters: " + name;
  }
  // Like every output, never one of the sources (a link to one included).
  if (std::string m = CheckNotSource(path, SourceIdentities(e.sources)); !m.empty()) return m;
  return WriteTextFile(path, SessionText(e));
}

std::string SessionBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.tsn/film" is returned whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  // Only four characters are compared, so "film.TSN" and "film.tsnx" both give "film", while
  // "film.tsn.bak" stays whole because its last dot starts ".bak".
  std::string ext = path.substr(dot, 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".tsn" ? path.substr(0, dot) : path;
}

LoadSessionResult LoadSession(Engine& e, const std::string& path, bool preview, bool avi_output) {
  LoadSessionResult result;
  result.output_base = SessionBaseName(path);
  CloseSources(e.sources);

  std::string text;
  bool magic = false;
  std::vector<std::string> lines;
  if (ReadTextFile(path, kSessionLimit, &text)) {
    // The first word must be the magic word; what follows it is read line by line.
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    const size_t word_end = first == std::string::npos ? first : text.find_first_of(" \t\r\n\v\f", first);
    magic = first != std::string::npos && text.compare(first, word_end - first, kMagic) == 0;
    if (magic) lines = SplitLines(word_end == std::string::npos ? std::string() : text.substr(word_end), kSessionLineLength);
  }

  if (magic) {
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos || std::string_view(line).substr(0, eq).find("AddFile") == std::string_view::npos)
        continue;
      if (!AddSourceBeside(e.sources, line.substr(eq + 1), path)) {
        CloseSources(e.sources);
        break;
      }
    }
  }
  RebuildSourceList(e);

  if (magic) {
    e.audio.pre_scale_gain = 1.0;
    e.audio.pre_scale_checked = false;

    // Each key on its own; one that is missing or cannot be read takes the session
    // default. The transport PIDs stay as they are.
    Settings s;
    s.iDCT_Algorithm = kIdctMmx;
    s.MPEG2_Transport_PID[0] = e.settings.MPEG2_Transport_PID[0];
    s.MPEG2_Transport_PID[1] = e.settings.MPEG2_Transport_PID[1];
    s.transport_pid_auto = e.settings.transport_pid_auto;
    std::string_view value;
    for (const SessionKey& k : kSessionKeys) {
      long long v[6];
      const std::string_view kinds = k.kinds;
      if (!FindValue(lines, k.key, &value) || ScanValues(value, kinds, v, nullptr) != int(kinds.size())) continue;
      std::string canonical;
      for (size_t i = 0; i < kinds.size(); ++i) {
        if (i) canonical += ',';
        canonical += std::to_string(v[i]);
      }
      Settings t = s;
      if (SetSettingByKey(t, k.key, canonical).empty()) s = t;
    }
    e.settings = s;

    const int last = e.sources.count() - 1;
    if (last >= 0) {
      Location l{0, 0, last, e.sources.sizes[last] / kSectorSize};
      long long v[4];
      if (FindValue(lines, "Location", &value) && ScanValues(value, "dXdX", v, nullptr) == 4 && v[0] >= 0 &&
          v[0] <= last && v[2] >= 0 && v[2] <= last && v[1] >= 0 && v[3] >= 0)
        l = {int(v[0]), v[1], int(v[2]), v[3]};
      e.range.location = l;
      PrepareLocationRange(e);
      long long title = 0;
      AttachDvdTitle(e, FindValue(lines, "DVD_Title", &value) && ScanValues(value, "d", &title, nullptr) == 1 &&
                                title >= 1 && title <= 99
                            ? static_cast<int>(title)
                            : 0);
    }
    e.aspect_preset = kAspectFree;
    ApplySettingsToMenus(e);
  }

  if (e.sources.count() == 0) {
    if (!(avi_output && e.run.unattended))
      e.window->MessageBox("File not found or bad file format !", "Error", MessageIcon::Error);
    return result;
  }
  result.sources_opened = true;
  e.run.avi_output = 0;
  e.run.project_writing = 0;
  if (avi_output) {
    e.run.run_mode = kFullRange;
    e.run.avi_output = 1;
    e.run.display = 0;
    e.avi.output_base = result.output_base;
    e.audio.output_base = result.output_base;
    result.run = SessionRun::SaveAvi;
  } else if (preview) {
    e.run.run_mode = kFullRange;
    e.run.display = 1;
    result.run = SessionRun::Preview;
  } else {
    e.run.run_mode = kFirstPicture;
    result.run = SessionRun::FirstPicture;
  }
  return result;
}

}  // namespace tessaly
