#include "run/commands.h"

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
  UpdateMarks(e);
  return true;
}

}  // namespace

bool MarkStart(Engine& e) { return MoveMark(e, true); }
bool MarkEnd(Engine& e) { return MoveMark(e, false); }

}  // namespace tessaly
