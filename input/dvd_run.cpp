#include "input/dvd_run.h"

#include <cmath>
#include <cstdio>

#include <algorithm>

#include "run/commands.h"
#include "run/engine.h"

namespace tessaly {

bool OpenDvdTitle(Engine& e, const std::string& path, int title, std::string* error) {
  auto dvd = std::make_shared<DvdStructure>();
  if (!ReadDvdStructure(path, dvd.get(), error)) {
    CloseSources(e.sources);
    RebuildSourceList(e);
    e.dvd = DvdRunState{};
    return false;
  }
  return OpenDvdTitle(e, std::move(dvd), title, error);
}

bool OpenDvdTitle(Engine& e, std::shared_ptr<const DvdStructure> dvd, int title, std::string* error) {
  CloseSources(e.sources);
  e.dvd = DvdRunState{};
  const int number = title == 0 ? dvd->longest : title;
  DvdTitleRange range;
  bool ok = TitleRange(*dvd, number, &range, error);
  for (size_t i = 0; ok && i < range.sources.size(); ++i) {
    ok = AddSource(e.sources, range.sources[i], error);
    if (!ok && error->rfind("File not found", 0) == 0) *error += " (" + range.sources[i] + ")";
  }
  if (!ok) CloseSources(e.sources);
  RebuildSourceList(e);
  if (!ok) return false;
  // Sectors of the VOB files read as one, to a file and a sector in it. The end is
  // two sectors past the title's last one: the first I picture there (the next
  // title's, behind its navigation pack) ends the run, and every picture of the
  // title's own last sector is still in it.
  auto place = [&](int64_t sector, int* file, int64_t* in_file) {
    const int last = e.sources.count() - 1;
    int f = 0;
    while (f < last && sector >= e.sources.sizes[f] / kSectorSize) sector -= e.sources.sizes[f++] / kSectorSize;
    *file = f;
    *in_file = sector;
  };
  Location& l = e.range.location;
  place(range.first_sector, &l.start_file, &l.start_sector);
  place(range.last_sector + 1, &l.end_file, &l.end_sector);
  l.end_sector += 2;
  PrepareLocationRange(e);
  e.dvd.title = number;
  e.dvd.structure = std::move(dvd);
  return true;
}

void PrepareOpenedDvdTitle(Engine& e) {
  const Location title = e.range.location;
  PrepareOpenedSources(e);
  e.range.location = title;
  e.range.start = {title.start_file, title.start_sector * kSectorSize};
  e.range.absolute_start = AddSizes(FileBase(e.sources, title.start_file), e.range.start.offset);
  const int64_t total = e.sources.total_size;
  if (total > 0) {
    const int64_t end = AddSizes(FileBase(e.sources, title.end_file), title.end_sector * kSectorSize);
    e.range.mark_start = TrackbarValue(e.range.absolute_start, total);
    e.range.mark_end = TrackbarValue(std::min(end, total), total);
  }
}

std::vector<int> DvdChapterTicks(const Engine& e) {
  std::vector<int> ticks;
  const DvdRunState& d = e.dvd;
  if (!d.structure || d.title < 1 || d.title > static_cast<int>(d.structure->titles.size()) ||
      e.sources.total_size <= 0)
    return ticks;
  const DvdTitle& t = d.structure->titles[static_cast<size_t>(d.title - 1)];
  for (int c : t.chapter_cells) {
    const int64_t at = t.cells[static_cast<size_t>(c)].first_sector * kSectorSize;
    ticks.push_back(TrackbarValue(std::min(at, e.sources.total_size), e.sources.total_size));
  }
  return ticks;
}

void AttachDvdTitle(Engine& e, int title) {
  e.dvd = DvdRunState{};
  if (title < 1 || e.sources.count() == 0) return;
  const std::string& first = e.sources.names[0];
  const size_t slash = first.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : first.substr(0, slash ? slash : 1);
  auto dvd = std::make_shared<DvdStructure>();
  std::string error;
  DvdTitleRange range;
  if (!ReadDvdStructure(folder, dvd.get(), &error) || !TitleRange(*dvd, title, &range, &error)) return;
  if (range.sources.size() != e.sources.names.size()) return;
  e.dvd.title = title;
  e.dvd.structure = std::move(dvd);
}

std::string DvdAudioLanguage(const DvdRunState& d, int stream_id) {
  if (!d.structure || d.title < 1 || d.title > static_cast<int>(d.structure->titles.size())) return {};
  const DvdTitleSet* ts = d.structure->TitleSetOf(d.structure->titles[static_cast<size_t>(d.title - 1)]);
  if (ts)
    for (const DvdAudioStream& a : ts->audio)
      if (a.stream_id == stream_id) return a.language;
  return {};
}

void NoteCellAtIPicture(Engine& e) {
  DvdRunState& d = e.dvd;
  if (d.title == 0 || (e.demux.vob_id == 0 && e.demux.cell_id == 0)) return;
  if (!d.cell_marks.empty() && d.cell_marks.back().vob_id == e.demux.vob_id &&
      d.cell_marks.back().cell_id == e.demux.cell_id)
    return;
  d.cell_marks.push_back({e.demux.vob_id, e.demux.cell_id, e.dec.frame_counter});
}

std::vector<DvdChapterStart> ChapterStarts(const DvdRunState& dvd) {
  std::vector<DvdChapterStart> out;
  if (!dvd.structure || dvd.title < 1 || dvd.title > static_cast<int>(dvd.structure->titles.size())) return out;
  const DvdTitle& t = dvd.structure->titles[static_cast<size_t>(dvd.title - 1)];
  for (size_t k = 0; k < t.chapter_cells.size(); ++k) {
    DvdChapterStart c;
    c.number = static_cast<int>(k + 1);
    const DvdCell& cell = t.cells[static_cast<size_t>(t.chapter_cells[k])];
    for (const DvdCellMark& m : dvd.cell_marks)
      if (m.vob_id == cell.vob_id && m.cell_id == cell.cell_id) {
        c.frame = m.frame;
        break;
      }
    out.push_back(c);
  }
  return out;
}

std::string ChaptersText(const std::vector<DvdChapterStart>& chapters, double frame_rate) {
  std::string s;
  for (const DvdChapterStart& c : chapters) {
    if (c.frame < 0) continue;
    const int64_t ms = frame_rate > 0 ? static_cast<int64_t>(std::llround(double(c.frame) * 1000.0 / frame_rate)) : 0;
    char line[96];
    std::snprintf(line, sizeof line, "%d %lld %s\n", c.number, static_cast<long long>(c.frame),
                  FormatDvdDuration(ms).c_str());
    s += line;
  }
  return s;
}

}  // namespace tessaly
