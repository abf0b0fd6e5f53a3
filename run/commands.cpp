#include "run/commands.h"

#include "run/engine.h"

namespace tessaly {

namespace {

void EndOfSources(Engine& e) {
  const SourceList& list = e.sources;
  const int last = list.count() - 1;
  e.range.end = {last, list.sizes[last] / kSectorSize * kSectorSize - kSectorSize};
  e.range.absolute_end = list.total_size - kSectorSize;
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

void PrepareSeek(Engine& e, int position) {
  if (e.sources.count() == 0) return;
  const int64_t absolute = static_cast<int64_t>(position) * e.sources.total_size / 500;
  AbsoluteToStreamPosition(e.sources, absolute, &e.range.start.file, &e.range.start.offset);
  e.range.absolute_start = absolute;
  EndOfSources(e);
  e.run.display = 1;
  e.run.run_mode = kSeek;
}

bool MarkStart(Engine& e) {
  Location& l = e.range.location;
  const RunRange& r = e.range;
  if (!Before(r.current_picture_file, r.current_picture_sector, l.end_file, l.end_sector)) return false;
  l.start_file = r.current_picture_file;
  l.start_sector = r.current_picture_sector;
  UpdateMarks(e);
  return true;
}

bool MarkEnd(Engine& e) {
  Location& l = e.range.location;
  const RunRange& r = e.range;
  if (!Before(l.start_file, l.start_sector, r.current_picture_file, r.current_picture_sector)) return false;
  l.end_file = r.current_picture_file;
  l.end_sector = r.current_picture_sector;
  UpdateMarks(e);
  return true;
}

}  // namespace tessaly
