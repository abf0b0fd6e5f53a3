/*
 * Prepares the engine for the runs the window's commands start, and turns its state into text for
 * the status line. The preparing functions only write the range and the run mode into the shared
 * Engine record; none of them starts a run. The two mark commands move one edge of the Location
 * and then recompute both trackbar marks from it. The text functions read the engine without
 * changing it, and show a time code only as its distance from the first picture's.
 */
#include "run/commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "run/engine.h"

namespace tessaly {

namespace {

// Needs a non-empty list, or the file index would be -1; both callers return early on an empty
// one.
void EndOfSources(Engine& e) {
  const SourceList& list = e.sources;
  const int last = list.count() - 1;
  e.range.end = {last, kToTheEnd};
  e.range.absolute_end = list.total_size;
}

int Mark(const Engine& e, int file, int64_t sector) {
  return TrackbarValue(FileBase(e.sources, file) + sector * kSectorSize, e.sources.total_size);
}

// Both marks are derived from the Location, so this must run after every change to it here.
void UpdateMarks(Engine& e) {
  const Location& l = e.range.location;
  e.range.mark_start = Mark(e, l.start_file, l.start_sector);
  e.range.mark_end = Mark(e, l.end_file, l.end_sector);
}

// The file index decides first: file 0, sector 900 lies before file 1, sector 3. Equal positions
// are not before each other.
bool Before(int file_a, int64_t sector_a, int file_b, int64_t sector_b) {
  return file_a < file_b || (file_a == file_b && sector_a < sector_b);
}

}  // namespace

void PrepareOpenedSources(Engine& e) {
  if (e.sources.count() == 0) return;
  const int last = e.sources.count() - 1;
  // The division drops a partial last sector from the Location, while EndOfSources sets the run's
  // own end separately.
  e.range.location = {0, 0, last, e.sources.sizes[last] / kSectorSize};
  e.range.start = {0, 0};
  e.range.absolute_start = 0;
  EndOfSources(e);
  UpdateMarks(e);
  e.run.run_mode = kFirstPicture;
}

std::string FrameTimeText(int64_t frames, double frame_rate) {
  if (frame_rate <= 0 || frames < 0) return {};
  // Rounds to the nearest hundredth of a second: 1510 frames at 25 per second give 6040, printed
  // as "0:01:00.40".
  const int64_t cs = static_cast<int64_t>(frames * 100.0 / frame_rate + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%02d", static_cast<int>(cs / 360000), static_cast<int>(cs / 6000 % 60),
                static_cast<int>(cs / 100 % 60), static_cast<int>(cs % 100));
  return text;
}

std::string PositionText(const Engine& e) {
  const RunRange& r = e.range;
  const double rate = e.seq.frame_rate;
  // Gives -1 when either time code is unknown; the callers take any negative result as no
  // position.
  auto since_first = [&](int64_t code) { return code >= 0 && r.first_time_code >= 0 ? code - r.first_time_code : -1; };
  std::string text;
  if (const int64_t n = since_first(r.shown_time_code); n >= 0)
    text = "Frame " + std::to_string(n) + "  " + FrameTimeText(n, rate);
  const bool start_known = r.location.start_file == 0 && r.location.start_sector == 0;
  // A start at the very beginning of the sources counts as time 0 even without a time code of its
  // own.
  const int64_t a = start_known && r.mark_start_time_code < 0 ? 0 : since_first(r.mark_start_time_code);
  const int64_t b = since_first(r.mark_end_time_code);
  if (a >= 0) {
    if (!text.empty()) text += "    ";
    text += "Marked " + FrameTimeText(a, rate) + " - " + (b >= 0 ? FrameTimeText(b, rate) : std::string("end"));
  }
  return text;
}

std::string RunEndReport(const Engine& e) {
  std::string names;
  auto add = [&](const std::string& path) {
    const size_t slash = path.find_last_of('/');
    names += (names.empty() ? "" : ", ") + (slash == std::string::npos ? path : path.substr(slash + 1));
  };
  if (e.run.avi_output)
    for (const auto& f : e.avi.files) add(f.name);
  if (!e.project.path.empty() && e.run.project_writing) add(e.project.path);
  for (const auto& a : e.audio.outputs) add(a.name);
  const int frames = e.frame_output_state.output_frame_count;
  const std::string figures = std::to_string(frames) + " frames, " + FrameTimeText(frames, e.output_frame_rate);
  // A failure outranks a stop request, and either outranks the normal endings.
  if (!e.run.fatal_error.empty()) return "Failed: " + e.run.fatal_error;
  if (e.run.stop_request) return names.empty() ? "Stopped after " + figures : "Stopped: " + names + ": " + figures;
  if (names.empty()) return "Finished: " + figures;
  return "Saved " + names + ": " + figures;
}

std::string OpenFailure(const Engine& e) {
  if (e.sources.count() == 0 || e.run.first_i) return {};
  // An empty result here keeps the run's own message from being followed by a second one.
  if (!e.run.fatal_error.empty()) return {};  // the run has said why itself
  const std::string& name = e.sources.names[0];
  if (!e.run.source_open)
    return "No MPEG-2 video in " + name + ": no sequence header found (is it an MPEG-2 file?)";
  return "No picture in " + name + ": the video has no I picture that could be decoded";
}

void PrepareSeek(Engine& e, int position) {
  if (e.sources.count() == 0) return;
  const int64_t absolute = TrackbarPosition(position, e.sources.total_size);
  AbsoluteToStreamPosition(e.sources, absolute, &e.range.start.file, &e.range.start.offset);
  e.range.absolute_start = absolute;
  e.range.goto_frame = -1;
  EndOfSources(e);
  e.run.display = 1;
  e.run.run_mode = kSeek;
}

void PrepareGoTo(Engine& e, int64_t frame) {
  PrepareSeek(e, 0);
  // Must follow PrepareSeek, which resets goto_frame to -1. Negative requests become 0, since -1
  // would mean a plain trackbar seek.
  e.range.goto_frame = std::max<int64_t>(frame, 0);
}

bool ParseGoToTarget(std::string_view text, double frame_rate, int64_t* frame) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty() || text.size() > 24) return false;
  // A colon or a point makes it a time: "90" is frame 90, "90.0" is ninety seconds.
  const bool is_time = text.find_first_of(":.") != std::string_view::npos;
  if (!is_time) {
    int64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *frame = n;
    return true;
  }
  if (frame_rate <= 0) return false;
  // [[H:]M:]S[.fraction]: minutes and seconds below 60 after a colon.
  double seconds = 0;
  int fields = 0;
  size_t at = 0;
  while (true) {
    const size_t colon = text.find(':', at);
    const std::string_view part = text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    const bool last = colon == std::string_view::npos;
    if (part.empty() || ++fields > 3) return false;
    double value = 0, scale = 0;
    for (char c : part) {
      // The scale also records that the point was seen: 0 before it, then 1, divided by ten per
      // digit, so ".25" adds 0.2 and 0.05. A second point, or one before a colon, is refused.
      if (c == '.' && last && scale == 0) {
        scale = 1;
      } else if (c >= '0' && c <= '9') {
        if (scale == 0) value = value * 10 + (c - '0');
        else value += (c - '0') * (scale /= 10);
      } else {
        return false;
      }
    }
    // The first field has no such limit: "90:00" is accepted, "1:75" is not.
    if (fields > 1 && value >= 60) return false;
    // Each further field moves the earlier ones up by sixty: "1:30" gives 1, then 90 seconds,
    // which is frame 2250 at 25 per second.
    seconds = seconds * 60 + value;
    if (last) break;
    at = colon + 1;
  }
  *frame = std::llround(seconds * frame_rate);  // the inverse of the status line's times
  return true;
}

namespace {

// The current picture becomes the start (before the end) or the end (after the start).
bool MoveMark(Engine& e, bool start) {
  Location& l = e.range.location;
  const int file = e.range.current_picture_file;
  const int64_t sector = e.range.current_picture_sector;
  // The comparison is strict, so a picture exactly on the opposite mark is refused and nothing is
  // changed.
  if (start ? !Before(file, sector, l.end_file, l.end_sector) : !Before(l.start_file, l.start_sector, file, sector))
    return false;
  (start ? l.start_file : l.end_file) = file;
  (start ? l.start_sector : l.end_sector) = sector;
  (start ? e.range.mark_start_time_code : e.range.mark_end_time_code) = e.range.shown_time_code;
  UpdateMarks(e);
  return true;
}

}  // namespace

bool MarkStart(Engine& e) { return MoveMark(e, true); }
bool MarkEnd(Engine& e) { return MoveMark(e, false); }

}  // namespace tessaly
