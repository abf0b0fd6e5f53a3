#include "project/project_file.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "output/frame_output.h"
#include "platform/file.h"
#include "project/ini_file.h"
#include "run/engine.h"

namespace tessaly {

std::string CreateProjectFile(Engine& e, const std::string& base) {
  ProjectWriter& w = e.project;
  if (w.file || w.lock_fd >= 0) {
    w.header_written = false;  // never renamed into place
    CloseProjectFile(e);
  }
  w = ProjectWriter{};
  const std::string path = base + ".tpj";
  std::string error;
  w.lock_fd = LockOutputName(path, SourceIdentities(e.sources), &w.created_path, &error);
  if (w.lock_fd < 0) return error;
  for (int n = 0; !w.file && n < 100; ++n) {
    const std::string temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 || !(w.file = ::fdopen(fd, "w+"))) {
      error = "Cannot create " + temp + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      break;
    }
    w.temp_path = temp;
  }
  w.path = path;
  if (!w.file) {
    CloseProjectFile(e);
    w = ProjectWriter{};
    return error.empty() ? "Cannot create " + path : error;
  }
  return {};
}

namespace {

__attribute__((format(printf, 2, 3))) void Put(ProjectWriter& w, const char* format, ...) {
  if (!w.file) return;
  va_list args;
  va_start(args, format);
  if (std::vfprintf(w.file, format, args) < 0) w.write_failed = true;
  va_end(args);
}

}  // namespace

void WriteProjectHeader(Engine& e) {
  ProjectWriter& w = e.project;
  const Settings& s = e.run_settings;
  w.header_written = w.file != nullptr;
  Put(w, "TessalyProjectFile\n%d\n", e.sources.count());
  for (const std::string& name : e.sources.names) Put(w, "%d %s\n", static_cast<int>(name.size()), name.c_str());
  Put(w, "\nStream_Type=%d,0,0\n", e.stream_type);
  if (e.stream_type == kTransport)
    Put(w, "MPEG2_Transport_PID=%X,%X\n", e.demux.ts_video_pid, e.demux.ts_audio_pid);  // the PIDs read
  Put(w, "iDCT_Algorithm=%d\n", s.iDCT_Algorithm);
  Put(w, "YUVRGB_Scale=%d\n", s.YUVRGB_Scale);
  Put(w, "Luminance=%d,%d\n", s.Luminance.gain, s.Luminance.offset);
  const PictureSize& p = s.Picture_Size;
  Put(w, "Picture_Size=%d,%d,%d,%d,%d,%d\n", p.ClipTop, p.ClipBottom, p.ClipLeft, p.ClipRight, p.WidthReduction,
      p.HeightReduction);
  Put(w, "Field_Operation=%d\n", s.Field_Operation);
  Put(w, "Frame_Rate=%d\n", static_cast<int>(static_cast<double>(e.output_frame_rate) * 1000.0));
  const Location& l = e.range.location;
  Put(w, "Location=%d,%X,%d,%X\n", l.start_file, static_cast<unsigned>(l.start_sector), l.end_file,
      static_cast<unsigned>(l.end_sector));
}

namespace {

// The value of a reference frame that goes out now; an I picture starts a group line.
void WriteReferenceValue(Engine& e, const PictureInfo& info, int n) {
  ProjectWriter& w = e.project;
  switch (info.picture_coding_type) {
    case 1:
      if (!w.count_only) Put(w, "\n7 %d %X", info.file, static_cast<unsigned>(info.sector_low));
      w.groups += 1;
      [[fallthrough]];
    case 2:
      if (!w.count_only) Put(w, " %d", info.field_flags);
      w.values += 1;
      FieldPatternCheck(e.pattern, n, info.field_flags);
      break;
    default:
      e.window->SetStatText(StatItem::Info, "P.E.!");
      break;
  }
}

}  // namespace

void WriteProjectPicture(Engine& e) {
  ProjectWriter& w = e.project;
  const DecoderState& d = e.dec;
  const PictureState& p = e.pic;
  if (!((d.frame_counter != 0 && p.picture_structure == kFramePicture) || d.second_field)) return;
  if (p.picture_coding_type == kBPicture) {
    if (!w.count_only) Put(w, " %d", e.info.field_flags);
    w.values += 1;
    FieldPatternCheck(e.pattern, d.frame_counter - 1, e.info.field_flags);
    return;
  }
  WriteReferenceValue(e, d.older, d.frame_counter - 1);
}

void WriteProjectHeld(Engine& e, const PictureInfo& info) { WriteReferenceValue(e, info, e.dec.frame_counter - 1); }

void WriteProjectEnd(Engine& e) {
  if (!e.project.header_written) return;
  // A run that was stopped or failed has an incomplete index.
  const bool complete = e.run.end_code != kStopRequested && !e.run.stop_request && e.run.fatal_error.empty();
  Put(e.project, complete ? " 9\n\nFINISHED" : " 9\n\nINTERRUPTED");
  // The DVD title of the sources, after the end marker where readers that do not
  // know it stop.
  if (e.dvd.title) Put(e.project, "\nDVD_Title=%d\n", e.dvd.title);
}

bool CloseProjectFile(Engine& e) {
  ProjectWriter& w = e.project;
  bool placed = false;
  if (w.file) {
    if (std::fflush(w.file) != 0 || std::ferror(w.file)) w.write_failed = true;
    // On the disk before it replaces the earlier file.
    if (w.header_written && !w.write_failed && ::fsync(::fileno(w.file)) != 0) w.write_failed = true;
    if (std::fclose(w.file) != 0) w.write_failed = true;
    w.file = nullptr;
    if (w.header_written && !w.write_failed) {
      placed = std::rename(w.temp_path.c_str(), w.path.c_str()) == 0;
      if (!placed) w.write_failed = true;
    }
    if (!placed) ::unlink(w.temp_path.c_str());
  }
  if (w.lock_fd >= 0) {
    // The empty file made only to hold the lock goes when nothing replaced it.
    if (!placed && w.created_path) ::unlink(w.path.c_str());
    ::close(w.lock_fd);
    w.lock_fd = -1;
  }
  return !w.write_failed;
}

namespace {

// A value read from a project keeps the current one when it is out of range.
void TakeIfIn(int& field, int value, int lo, int hi) {
  if (value >= lo && value <= hi) field = value;
}

}  // namespace

namespace {

// The group lines and the end marker: "\n7 FILE SECTOR" then " VALUE" per picture,
// then " 9\n\nFINISHED" (or "INTERRUPTED"). Tokens may be separated by any white
// space (a hand-edited file); anything else is an error naming its line.
void ReadGroupLines(std::FILE* f, const SourceList& sources, ProjectGroups& g) {
  g = ProjectGroups{};
  int line = 1;  // the Location line's read has taken the line feed before the first
  int c = std::fgetc(f);
  auto fail = [&](const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "group line %d: %s", line, what);
    g.error = text;
  };
  // Reads the next token (up to 24 characters) into `t`; false at the end of the file.
  auto token = [&](std::string& t) {
    t.clear();
    while (c != EOF && std::isspace(c)) {
      if (c == '\n') ++line;
      c = std::fgetc(f);
    }
    while (c != EOF && !std::isspace(c) && t.size() < 24) {
      t.push_back(static_cast<char>(c));
      c = std::fgetc(f);
    }
    return !t.empty();
  };
  auto number = [](const std::string& t, int base, int64_t max, int64_t* v) {
    if (t.empty() || t.size() > 16) return false;
    int64_t x = 0;
    for (char ch : t) {
      const int d = ch >= '0' && ch <= '9' ? ch - '0' : base == 16 && ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0 || d >= base) return false;
      x = x * base + d;
      if (x > max) return false;
    }
    *v = x;
    return true;
  };
  std::string t;
  for (;;) {
    if (!token(t)) return fail("the file ends before the end marker \" 9\" (truncated)");
    if (t == "9") break;
    if (t == "7") {
      ProjectGroupLine l;
      int64_t file = 0, sector = 0;
      if (!token(t) || !number(t, 10, kMaxSources, &file) || file >= sources.count())
        return fail("the file index is not one of the sources");
      if (!token(t) || !number(t, 16, 0xFFFFFFFF, &sector)) return fail("the sector is not a hexadecimal number");
      l.file = static_cast<int>(file);
      l.sector = sector;
      l.first_value = static_cast<int64_t>(g.values.size());
      g.lines.push_back(l);
      continue;
    }
    int64_t v = 0;
    if (!number(t, 10, 3, &v)) return fail("expected a field-flags value 0..3, 7 or 9");
    if (g.lines.empty()) return fail("a field-flags value before the first group");
    g.values.push_back(static_cast<uint8_t>(v));
    g.lines.back().count += 1;
  }
  if (!token(t) || (t != "FINISHED" && t != "INTERRUPTED")) return fail("the end marker lacks FINISHED or INTERRUPTED");
  g.completion = t;
  for (const ProjectGroupLine& l : g.lines)
    if (l.count == 0) {
      line = static_cast<int>(&l - g.lines.data()) + 1;
      return fail("a group without pictures");
    }
}

}  // namespace

LoadProjectResult LoadProject(Engine& e, const std::string& path, ProjectGroups* groups) {
  LoadProjectResult result;
  // A FIFO or a device is refused without waiting for it.
  std::string not_regular;
  std::FILE* f = OpenRegularFile(path, &not_regular);
  if (!f) {
    result.error = not_regular.empty() ? "File not found or bad file format !" : not_regular;
    return result;
  }
  result.opened = true;
  CloseSources(e.sources);
  int count = 0;
  if (std::fscanf(f, "TessalyProjectFile\n%d\n", &count) != 1) count = 0;
  else result.is_project = true;
  for (int i = 0; i < count; ++i) {
    int n = 0;
    if (std::fscanf(f, "%d ", &n) != 1 || n <= 0 || n > 4096) {
      CloseSources(e.sources);
      break;
    }
    std::string name(static_cast<size_t>(n) + 1, '\0');
    char format[24];
    std::snprintf(format, sizeof format, "%%%d[^\n]", n);
    if (std::fscanf(f, format, name.data()) != 1) {
      CloseSources(e.sources);
      break;
    }
    name.resize(std::strlen(name.c_str()));
    if (!AddSourceBeside(e.sources, name, path)) {
      result.missing_source = name;
      CloseSources(e.sources);
      break;
    }
  }
  RebuildSourceList(e);

  Settings& s = e.settings;
  int type = 0, unused1 = 0, unused2 = 0;
  if (std::fscanf(f, "\nStream_Type=%d,%X,%X\n", &type, &unused1, &unused2) >= 1 && type >= 0 && type <= 2)
    e.stream_type = type;
  if (e.stream_type == kTransport) {
    int v = s.MPEG2_Transport_PID[0], a = s.MPEG2_Transport_PID[1];
    if (std::fscanf(f, "MPEG2_Transport_PID=%X,%X\n", &v, &a) == 2) {
      TakeIfIn(s.MPEG2_Transport_PID[0], v, 0, 0x1FFF);
      TakeIfIn(s.MPEG2_Transport_PID[1], a, 0, 0x1FFF);
      s.transport_pid_auto = false;  // the project's PIDs
    }
  }
  int v = s.iDCT_Algorithm;
  if (std::fscanf(f, "iDCT_Algorithm=%d\n", &v) == 1) {
    if (v == 1 || v == 2 || v == 5) v = BestIntegerIdct(e.cpu);
    TakeIfIn(s.iDCT_Algorithm, v, 1, 5);
  }
  v = s.YUVRGB_Scale;
  if (std::fscanf(f, "YUVRGB_Scale=%d\n", &v) == 1) TakeIfIn(s.YUVRGB_Scale, v, 0, 1);
  int gain = s.Luminance.gain, offset = s.Luminance.offset;
  if (std::fscanf(f, "Luminance=%d,%d\n", &gain, &offset) == 2) {
    TakeIfIn(s.Luminance.gain, gain, 0, 256);
    TakeIfIn(s.Luminance.offset, offset, -256, 256);
  }
  PictureSize ps = s.Picture_Size;
  if (std::fscanf(f, "Picture_Size=%d,%d,%d,%d,%d,%d\n", &ps.ClipTop, &ps.ClipBottom, &ps.ClipLeft, &ps.ClipRight,
                  &ps.WidthReduction, &ps.HeightReduction) == 6) {
    // Clips 0..4096; a reduction may be negative (autosizing scales some sources up).
    const int clips[4] = {ps.ClipTop, ps.ClipBottom, ps.ClipLeft, ps.ClipRight};
    bool ok = std::abs(ps.WidthReduction) <= 4096 && std::abs(ps.HeightReduction) <= 4096;
    for (int x : clips) ok = ok && x >= 0 && x <= 4096;
    if (ok) s.Picture_Size = ps;
  }
  e.aspect_preset = 0;
  v = s.Field_Operation;
  if (std::fscanf(f, "Field_Operation=%d\n", &v) == 1) TakeIfIn(s.Field_Operation, v, 0, 2);
  int frame_rate = 0;
  (void)std::fscanf(f, "Frame_Rate=%d\n", &frame_rate);
  ApplySettingsToMenus(e);

  if (e.sources.count() == 0) {
    std::fclose(f);
    result.error = "File not found or bad file format !";
    return result;
  }
  Location l = e.range.location;
  unsigned start_sector = 0, end_sector = 0;
  const int last = e.sources.count() - 1;
  l.start_file = 0;
  l.end_file = last;
  l.start_sector = 0;
  l.end_sector = e.sources.sizes[last] / kSectorSize;
  int sf = 0, ef = 0;
  if (std::fscanf(f, "Location=%d,%X,%d,%X\n", &sf, &start_sector, &ef, &end_sector) == 4 && sf >= 0 &&
      sf <= last && ef >= 0 && ef <= last) {
    l.start_file = sf;
    l.start_sector = start_sector;
    l.end_file = ef;
    l.end_sector = end_sector;
    result.location_read = true;
  }
  int title = 0;
  if (groups) {
    ReadGroupLines(f, e.sources, *groups);
    if (std::fscanf(f, " DVD_Title=%d", &title) != 1 || title < 1 || title > 99) title = 0;
  }
  std::fclose(f);
  e.range.location = l;
  PrepareLocationRange(e);
  AttachDvdTitle(e, title);
  e.run.run_mode = kFirstPicture;
  result.sources_opened = true;
  return result;
}

}  // namespace tessaly
