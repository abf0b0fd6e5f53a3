#include "project/project_file.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>

#include "output/frame_output.h"
#include "platform/file.h"
#include "project/ini_file.h"
#include "run/engine.h"

namespace tessaly {

std::string CreateProjectFile(Engine& e, const std::string& base) {
  ProjectWriter& w = e.project;
  // A writer still open from an earlier run is closed first, or its descriptors would be lost when
  // `w` is reset. Clearing header_written makes CloseProjectFile delete its temporary file.
  if (w.file || w.lock_fd >= 0) {
    w.header_written = false;  // never renamed into place
    CloseProjectFile(e);
  }
  w = ProjectWriter{};
  const std::string path = base + ".tpj";
  std::string error;
  w.lock_fd = LockOutputName(path, SourceIdentities(e.sources), &w.created_path, &error);
  if (w.lock_fd < 0) return error;
  // The process id and a counter make the name, as in "a.tpj.123-0.tmp". O_EXCL refuses a name
  // that is already there, and the next number is tried, up to 100 times; another failure ends the
  // search at once.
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
  // Set before the failure branch, because CloseProjectFile needs the path to remove the empty
  // file that LockOutputName may have created.
  w.path = path;
  if (!w.file) {
    CloseProjectFile(e);
    w = ProjectWriter{};
    return error.empty() ? "Cannot create " + path : error;
  }
  return {};
}

namespace {

// Does nothing without an open file. One failed write marks the whole project as failed, and
// CloseProjectFile then refuses to rename it. The attribute lets the compiler check the arguments
// against the format.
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

// The order matters: flush, sync, close, rename, and the lock released last, so the name stays
// locked until the new file is in place or the temporary one is gone. A file without a header is
// deleted, but that alone does not make the result false. With nothing open the call only reports
// write_failed.
bool CloseProjectFile(Engine& e) {
  ProjectWriter& w = e.project;
  bool placed = false;
  if (w.file) {
    // ferror also catches a write error from earlier in the run that the flush would not report.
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
void TakeIfIn(int& field, long long value, int lo, int hi) {
  if (value >= lo && value <= hi) field = static_cast<int>(value);
}

bool Blank(int c) { return c != EOF && std::isspace(c); }

// Reads the header lines as the C library's formatted read takes them, without
// its undefined behaviour on a number too large. A blank in `format` skips any
// white space; "%d" and "%X" skip white space and read a number, taking the
// characters that read would take (a sign, "0x" before a hexadecimal one, the
// digits), its value through ScanValues: one beyond 32 bits ends the reading as a
// malformed one does. A hexadecimal number is stored as the unsigned 32-bit value
// it reads as. Any other character must come next. The first mismatch ends the
// reading, that character left unread. Returns how many numbers were stored.
int ScanHeader(std::FILE* f, std::string_view format, std::initializer_list<long long*> values) {
  const auto* value = values.begin();
  int stored = 0;
  int c = std::fgetc(f);
  auto next = [&] { c = std::fgetc(f); };
  for (size_t i = 0; i < format.size(); ++i) {
    const char k = format[i];
    if (Blank(static_cast<unsigned char>(k))) {
      while (Blank(c)) next();
    } else if (k == '%' && i + 1 < format.size() && value != values.end()) {
      const bool hex = format[++i] == 'X';
      while (Blank(c)) next();
      std::string token;
      if (c == '+' || c == '-') token.push_back(static_cast<char>(c)), next();
      if (hex && c == '0') {
        token.push_back('0');
        next();
        if (c == 'x' || c == 'X') next();
      }
      while (c != EOF && (hex ? std::isxdigit(c) : std::isdigit(c))) token.push_back(static_cast<char>(c)), next();
      long long v = 0;
      std::string_view rest;
      if (ScanValues(token, hex ? "X" : "d", &v, &rest) != 1 || !rest.empty()) break;
      **value++ = hex ? static_cast<uint32_t>(v) : v;
      ++stored;
    } else if (c == static_cast<unsigned char>(k)) {
      next();
    } else {
      break;
    }
  }
  if (c != EOF) std::ungetc(c, f);
  return stored;
}

// A source name: up to `length` characters before the line's end, read as far as
// its first NUL. False when there is none.
bool ReadName(std::FILE* f, int length, std::string* name) {
  name->clear();
  int c = std::fgetc(f);
  for (; c != EOF && c != '\n' && static_cast<int>(name->size()) < length; c = std::fgetc(f))
    name->push_back(static_cast<char>(c));
  if (c != EOF) std::ungetc(c, f);
  if (name->empty()) return false;
  name->resize(std::strlen(name->c_str()));
  return true;
}

}  // namespace

namespace {

// The group lines and the end marker: "\n7 FILE SECTOR" then " VALUE" per picture,
// then " 9\n\nFINISHED" (or "INTERRUPTED"). Tokens may be separated by any white
// space (a hand-edited file); anything else is an error naming its line.
void ReadGroupLines(std::FILE* f, const SourceList& sources, ProjectGroups& g) {
  g = ProjectGroups{};
  int line = 1;  // the Location line's read has taken the line feed before the first
  // `c` holds one character read ahead, shared by all token calls. The line feed after a token is
  // therefore counted only by the next call, and an error names the line on which the token
  // stands.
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
    // A longer run of characters is cut at 24, and its remainder becomes the next token.
    while (c != EOF && !std::isspace(c) && t.size() < 24) {
      t.push_back(static_cast<char>(c));
      c = std::fgetc(f);
    }
    return !t.empty();
  };
  // Accepts plain digits only, without a sign, and upper-case A to F in base 16: "1A" gives 1 * 16
  // + 10 = 26, while "1a" is refused. Checking `max` after each digit keeps `x` from overflowing.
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
    // Flag values stop at 3, so 7 and 9 can serve as markers. A file index or sector of 7 or 9 is
    // not mistaken for one, because both are read directly after the group's 7.
    if (t == "9") break;
    if (t == "7") {
      ProjectGroupLine l;
      int64_t file = 0, sector = 0;
      if (!token(t) || !number(t, 10, kMaxSources, &file) || file >= sources.count())
        return fail("the file index is not one of the sources");
      if (!token(t) || !number(t, 16, 0xFFFFFFFF, &sector)) return fail("the sector is not a hexadecimal number");
      l.file = static_cast<int>(file);
      l.sector = sector;
      // The group's values start at the current end of g.values and number `count`. If the first
      // group has 12 pictures, the second starts at 12.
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
      // By now `line` is at the end marker, so it is worked out again from the group's index, the
      // writer putting one group on each line.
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
  long long count = 0;
  if (ScanHeader(f, "TessalyProjectFile\n%d\n", {&count}) != 1) count = 0;
  else result.is_project = true;
  for (long long i = 0; i < count; ++i) {
    long long n = 0;
    std::string name;
    if (ScanHeader(f, "%d ", {&n}) != 1 || n <= 0 || n > 4096 || !ReadName(f, static_cast<int>(n), &name)) {
      CloseSources(e.sources);
      break;
    }
    if (!AddSourceBeside(e.sources, name, path)) {
      result.missing_source = name;
      CloseSources(e.sources);
      break;
    }
  }
  RebuildSourceList(e);

  Settings& s = e.settings;
  long long type = 0, unused1 = 0, unused2 = 0;
  if (ScanHeader(f, "\nStream_Type=%d,%X,%X\n", {&type, &unused1, &unused2}) >= 1 && type >= kElementary &&
      type <= kTransport)
    e.stream_type = static_cast<int>(type);
  if (e.stream_type == kTransport) {
    long long v = 0, a = 0;
    if (ScanHeader(f, "MPEG2_Transport_PID=%X,%X\n", {&v, &a}) == 2) {
      TakeIfIn(s.MPEG2_Transport_PID[0], v, 0, 0x1FFF);
      TakeIfIn(s.MPEG2_Transport_PID[1], a, 0, 0x1FFF);
      s.transport_pid_auto = false;  // the project's PIDs
    }
  }
  long long v = 0;
  if (ScanHeader(f, "iDCT_Algorithm=%d\n", {&v}) == 1) {
    if (v == kIdctMmx || v == kIdctSseMmx || v == kIdctSse2Mmx) v = BestIntegerIdct(e.cpu);
    TakeIfIn(s.iDCT_Algorithm, v, kIdctMmx, kIdctSse2Mmx);
  }
  if (ScanHeader(f, "YUVRGB_Scale=%d\n", {&v}) == 1) TakeIfIn(s.YUVRGB_Scale, v, kTvScale, kPcScale);
  long long gain = 0, offset = 0;
  if (ScanHeader(f, "Luminance=%d,%d\n", {&gain, &offset}) == 2) {
    TakeIfIn(s.Luminance.gain, gain, 0, 256);
    TakeIfIn(s.Luminance.offset, offset, -256, 256);
  }
  long long ps[6] = {};
  if (ScanHeader(f, "Picture_Size=%d,%d,%d,%d,%d,%d\n", {&ps[0], &ps[1], &ps[2], &ps[3], &ps[4], &ps[5]}) == 6) {
    // Clips 0..4096; a reduction may be negative (autosizing scales some sources up).
    bool ok = std::llabs(ps[4]) <= 4096 && std::llabs(ps[5]) <= 4096;
    for (int i = 0; i < 4; ++i) ok = ok && ps[i] >= 0 && ps[i] <= 4096;
    if (ok)
      s.Picture_Size = {static_cast<int>(ps[0]), static_cast<int>(ps[1]), static_cast<int>(ps[2]),
                        static_cast<int>(ps[3]), static_cast<int>(ps[4]), static_cast<int>(ps[5])};
  }
  e.aspect_preset = kAspectFree;
  if (ScanHeader(f, "Field_Operation=%d\n", {&v}) == 1)
    TakeIfIn(s.Field_Operation, v, kFieldOperationNone, kSwapFieldOrder);
  long long frame_rate = 0;
  (void)ScanHeader(f, "Frame_Rate=%d\n", {&frame_rate});
  ApplySettingsToMenus(e);

  if (e.sources.count() == 0) {
    std::fclose(f);
    result.error = "File not found or bad file format !";
    return result;
  }
  Location l = e.range.location;
  const int last = e.sources.count() - 1;
  l.start_file = 0;
  l.end_file = last;
  l.start_sector = 0;
  l.end_sector = e.sources.sizes[last] / kSectorSize;
  long long sf = 0, start_sector = 0, ef = 0, end_sector = 0;
  if (ScanHeader(f, "Location=%d,%X,%d,%X\n", {&sf, &start_sector, &ef, &end_sector}) == 4 && sf >= 0 &&
      sf <= last && ef >= 0 && ef <= last) {
    l.start_file = static_cast<int>(sf);
    l.start_sector = start_sector;
    l.end_file = static_cast<int>(ef);
    l.end_sector = end_sector;
    result.location_read = true;
  }
  long long title = 0;
  if (groups) {
    ReadGroupLines(f, e.sources, *groups);
    if (ScanHeader(f, " DVD_Title=%d", {&title}) != 1 || title < 1 || title > 99) title = 0;
  }
  std::fclose(f);
  e.range.location = l;
  PrepareLocationRange(e);
  AttachDvdTitle(e, static_cast<int>(title));
  e.run.run_mode = kFirstPicture;
  result.sources_opened = true;
  return result;
}

}  // namespace tessaly
