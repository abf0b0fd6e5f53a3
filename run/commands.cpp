#include "run/commands.h"

#include <cstdio>

#include "run/engine.h"

namespace tessaly {

namespace {

void EndOfSources(Engine& e) {
  const SourceList& list = e.sources;
  const int last = list.count() - 1;
  e.range.end = {last, kToTheEnd};
  e.range.absolute_end = list.total_size;
}

int Mark(const Engine& e, int file, int64_t sector) {
  const int64_t total = e.sources.total_size;
  return total > 0 ? static_cast<int>((FileBase(e.sources, file) + sector * kSectorSize) * 500 / total) : 0;
}

void UpdateMarks(Engine& e) {
  const Location& l = e.range.location;
  e.range.mark_start = Mark(e, l.start_file, l.start_sector);
  e.range.mark_end = Mark(e, l.end_file, l.end_sector);
}

bool Before(int file_a, int64_t sector_a, int file_b, int64_t sector_b) {
  return file_a < file_b || (file_a == file_b && sector_a < sector_b);
}

}  // namespace

void PrepareOpenedSources(Engine& e) {
  if (e.sources.count() == 0) return;
  const int last = e.sources.count() - 1;
  e.range.location = {0, 0, last, e.sources.sizes[last] / kSectorSize};
  e.range.start = {0, 0};
  e.range.absolute_start = 0;
  EndOfSources(e);
  UpdateMarks(e);
  e.run.run_mode = kFirstPicture;
}

std::string FrameTimeText(int64_t frames, double frame_rate) {
  if (frame_rate <= 0 || frames < 0) return {};
  const int64_t cs = static_cast<int64_t>(frames * 100.0 / frame_rate + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%02d", static_cast<int>(cs / 360000), static_cast<int>(cs / 6000 % 60),
                static_cast<int>(cs / 100 % 60), static_cast<int>(cs % 100));
  return text;
}

std::string PositionText(const Engine& e) {
  const RunRange& r = e.range;
  const double rate = e.seq.frame_rate;
  auto since_first = [&](int64_t code) { return code >= 0 && r.first_time_code >= 0 ? code - r.first_time_code : -1; };
  std::string text;
  if (const int64_t n = since_first(r.shown_time_code); n >= 0)
    text = "Frame " + std::to_string(n) + "  " + FrameTimeText(n, rate);
  const bool start_known = r.location.start_file == 0 && r.location.start_sector == 0;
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
  if (!e.run.fatal_error.empty()) return "Failed: " + e.run.fatal_error;
  if (e.run.stop_request) return names.empty() ? "Stopped after " + figures : "Stopped: " + names + ": " + figures;
  if (names.empty()) return "Finished: " + figures;
  return "Saved " + names + ": " + figures;
}

std::string OpenFailure(const Engine& e) {
  if (e.sources.count() == 0 || e.run.first_i) return {};
  if (!e.run.fatal_error.empty()) return {};  // the run has said why itself
  const std::string& name = e.sources.names[0];
  if (!e.run.source_open)
    return "No MPEG-2 video in " + name + ": no sequence header found (is it an MPEG-2 file?)";
  return "No picture in " + name + ": the video has no I picture that could be decoded";
}

void PrepareSeek(Engine& e, int position) {
  if (e.sources.count() == 0) return;
  const int64_t absolute = static_cast<int64_t>(position) * e.sources.total_size / 500;
  AbsoluteToStreamPosition(e.sources, absolute, &e.range.start.file, &e.range.start.offset);
  e.range.absolute_start = absolute;
  EndOfSources(e);
  e.run.display = 1;
  e.run.run_mode = kSeek;
}

namespace {

// The current picture becomes the start (before the end) or the end (after the start).
bool MoveMark(Engine& e, bool start) {
  Location& l = e.range.location;
  const int file = e.range.current_picture_file;
  const int64_t sector = e.range.current_picture_sector;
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
