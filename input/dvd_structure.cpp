#include "input/dvd_structure.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>
}

namespace tessaly {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string& p, int64_t* size = nullptr) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// The name in `folder` that equals `name` in any case, empty when there is none.
std::string FindInFolder(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return {};
  std::string found;
  const std::string want = Upper(name);
  while (dirent* ent = ::readdir(d)) {
    if (Upper(ent->d_name) == want) {
      found = folder + "/" + ent->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string Language(uint16_t code) {
  const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xFF);
  if (!std::isalpha(static_cast<unsigned char>(a)) || !std::isalpha(static_cast<unsigned char>(b))) return {};
  std::string s{a, b};
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int Bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

int64_t TimeMs(const dvd_time_t& t) {
  const int rate_code = t.frame_u >> 6;
  const int fps = rate_code == 3 ? 30 : 25;
  const int frames = Bcd(t.frame_u & 0x3F);
  return int64_t{Bcd(t.hour)} * 3600000 + int64_t{Bcd(t.minute)} * 60000 + int64_t{Bcd(t.second)} * 1000 +
         int64_t{frames} * 1000 / fps;
}

const char* AudioFormat(int code) {
  switch (code) {
    case 0: return "ac3";
    case 2: case 3: return "mpa";
    case 4: return "lpcm";
    case 6: return "dts";
    default: return "other";
  }
}

int AudioStreamId(int code, int n) {
  switch (code) {
    case 0: return 0x80 + n;
    case 2: case 3: return 0xC0 + n;
    case 4: return 0xA0 + n;
    case 6: return 0x88 + n;
    default: return 0;
  }
}

const char* SubpictureKind(int code_extension) {
  switch (code_extension) {
    case 1: return "normal";
    case 2: return "large";
    case 3: return "children";
    case 5: return "captions";
    case 6: return "large-captions";
    case 7: return "children-captions";
    case 9: return "forced";
    case 13: return "director";
    case 14: return "large-director";
    case 15: return "children-director";
    default: return "unspecified";
  }
}

// libdvdread's messages, kept for the error text instead of going to stderr.
struct LogSink {
  std::string last;
};

extern "C" void LogToSink(void* priv, dvd_logger_level_t level, const char* fmt, va_list args) {
  if (level != DVD_LOGGER_LEVEL_ERROR && level != DVD_LOGGER_LEVEL_WARN) return;
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, args);
  static_cast<LogSink*>(priv)->last = text;
}

struct DvdCloser {
  void operator()(dvd_reader_t* d) const { DVDClose(d); }
};
struct IfoCloser {
  void operator()(ifo_handle_t* h) const { ifoClose(h); }
};
using DvdHandle = std::unique_ptr<dvd_reader_t, DvdCloser>;
using IfoHandle = std::unique_ptr<ifo_handle_t, IfoCloser>;

std::string Damaged(const std::string& what) { return "damaged DVD structure: " + what; }

uint32_t Be32(const std::string& d, size_t o) {
  return o + 4 <= d.size() ? (uint32_t(uint8_t(d[o])) << 24) | (uint32_t(uint8_t(d[o + 1])) << 16) |
                                 (uint32_t(uint8_t(d[o + 2])) << 8) | uint8_t(d[o + 3])
                           : 0;
}

uint32_t Be16(const std::string& d, size_t o) {
  return o + 2 <= d.size() ? (uint32_t(uint8_t(d[o])) << 8) | uint8_t(d[o + 1]) : 0;
}

// One programme chain at byte `p`, its command table, programme map and cell
// tables inside `end`.
bool PgcFits(const std::string& d, uint64_t p, uint64_t end) {
  if (p + 236 > end) return false;
  const uint64_t programs = uint8_t(d[p + 2]), cells = uint8_t(d[p + 3]);
  const uint64_t ct = Be16(d, p + 0xE4), pm = Be16(d, p + 0xE6), cp = Be16(d, p + 0xE8), cpos = Be16(d, p + 0xEA);
  if (ct && (p + ct + 8 > end ||
             p + ct + 8 + (uint64_t{Be16(d, p + ct)} + Be16(d, p + ct + 2) + Be16(d, p + ct + 4)) * 8 > end))
    return false;
  if (programs && (!pm || p + pm + programs > end)) return false;
  if (cells && (!cp || !cpos || p + cp + cells * 24 > end || p + cpos + cells * 4 > end)) return false;
  return true;
}

// A programme chain information table at byte `base`: its search pointers and
// every chain with its command table, programme map and cell tables inside it.
bool PgcTableFits(const std::string& d, uint64_t base) {
  const uint64_t n = Be16(d, base), last = Be32(d, base + 4);
  const uint64_t end = base + last + 1;
  if (end > d.size() || 8 + n * 8 > last + 1) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!PgcFits(d, base + Be32(d, base + 8 + i * 8 + 4), end)) return false;
  return true;
}

// The menus' table: per language unit a programme chain table.
bool MenuTableFits(const std::string& d, uint64_t base) {
  const uint64_t n = Be16(d, base), last = Be32(d, base + 4);
  if (base + last + 1 > d.size() || 8 + n * 8 > last + 1) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (!PgcTableFits(d, base + Be32(d, base + 8 + i * 8 + 4))) return false;
  return true;
}

// The title table of VIDEO_TS.IFO: 1..99 titles, each with 1..9 angles, 1..999
// chapters, a title set of the disc and a title number in it.
bool TitleTableFits(const std::string& d, uint64_t base) {
  const uint64_t n = Be16(d, base), last = Be32(d, base + 4);
  const uint64_t sets = Be16(d, 0x3E);
  if (n == 0 || n > 99 || base + 8 + n * 12 > d.size() || 8 + n * 12 > last + 1) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t t = base + 8 + i * 12;
    const uint64_t angles = uint8_t(d[t + 1]), ptts = Be16(d, t + 2), set = uint8_t(d[t + 6]),
                   ttn = uint8_t(d[t + 7]);
    if (angles < 1 || angles > 9 || ptts < 1 || ptts > 999 || set < 1 || set > sets || ttn < 1 || ttn > 99 ||
        Be32(d, t + 8) == 0)
      return false;
  }
  return true;
}

// Before libdvdread reads an IFO file: every table its header points to must end
// within the file (a damaged size would have it allocate gigabytes first). The
// file or its backup; empty when one of them is whole.
std::string CheckTableSizes(const std::string& folder, const std::string& stem, bool vmg) {
  // Table pointers (sectors) in the header, and where each table keeps its last
  // byte (0: at offset 0, else at offset 4).
  static const int kVmg[][2] = {{0xC4, 4}, {0xC8, 4}, {0xCC, 4}, {0xD0, 4}, {0xD8, 4}, {0xDC, 0}};
  static const int kVts[][2] = {{0xC8, 4}, {0xCC, 4}, {0xD0, 4}, {0xD4, 4},
                                {0xD8, 4}, {0xDC, 0}, {0xE0, 4}, {0xE4, 0}};
  std::string problem;
  // The IFO file's fault is the one told (its backup is only the fallback).
  auto note = [&](const std::string& what) {
    if (problem.empty()) problem = what;
  };
  for (const char* ext : {".IFO", ".BUP"}) {
    const std::string path = FindInFolder(folder, stem + ext);
    if (path.empty()) continue;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::string d;
    char buf[65536];
    size_t n;
    // IFO files are small; one larger than 16 MiB is no IFO file.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && d.size() < (16u << 20)) d.append(buf, n);
    std::fclose(f);
    bool whole = d.size() >= 0x100;
    if (!whole) note(stem + ext + " is truncated (" + std::to_string(d.size()) + " bytes)");
    if (whole && d.compare(0, 12, vmg ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS") != 0) {
      whole = false;
      note(stem + ext + " is not a " + (vmg ? "video manager" : "title set") + " IFO file");
    }
    // The first-play chain of the video manager.
    if (whole && vmg && Be32(d, 0x84) != 0 && !PgcFits(d, Be32(d, 0x84), d.size())) {
      whole = false;
      note(stem + ext + ": the first-play programme chain does not fit the file");
    }
    const int count = vmg ? 6 : 8;
    for (int i = 0; whole && i < count; ++i) {
      const int* t = vmg ? kVmg[i] : kVts[i];
      const uint64_t start = uint64_t{Be32(d, static_cast<size_t>(t[0]))} * 2048;
      if (start == 0) continue;
      const uint64_t last = start + t[1] + 4 <= d.size() ? Be32(d, static_cast<size_t>(start + t[1])) : UINT64_MAX;
      if (start >= d.size() || last == UINT64_MAX || start + last >= d.size()) {
        whole = false;
        note(stem + ext + ": a table at byte " + std::to_string(start) + " runs past the end of the file (" +
                  std::to_string(d.size()) + " bytes)");
      } else if (vmg && t[0] == 0xC4 && !TitleTableFits(d, start)) {
        whole = false;
        note(stem + ext + ": the title table is damaged");
      } else if ((!vmg && t[0] == 0xCC && !PgcTableFits(d, start)) ||
                 (t[0] == (vmg ? 0xC8 : 0xD0) && !MenuTableFits(d, start))) {
        whole = false;
        note(stem + ext + ": the programme chain table at byte " + std::to_string(start) +
                  " does not hold its chains");
      }
    }
    if (whole) return {};
  }
  return problem.empty() ? stem + ".IFO is missing" : problem;
}

// The title set's streams, palette and VOB files.
bool ReadTitleSet(const std::string& folder, ifo_handle_t* vts, int number, DvdTitleSet* ts, std::string* error) {
  const vtsi_mat_t* m = vts->vtsi_mat;
  if (!m) {
    *error = Damaged("VTS_" + std::to_string(number) + " has no management table");
    return false;
  }
  ts->number = number;
  const video_attr_t& v = m->vts_video_attr;
  ts->height = v.video_format == 0 ? 480 : 576;
  static const int kWidths[4] = {720, 704, 352, 352};
  ts->width = kWidths[v.picture_size & 3];
  if ((v.picture_size & 3) == 3) ts->height /= 2;
  const int audio_count = std::min<int>(m->nr_of_vts_audio_streams, 8);
  for (int i = 0; i < audio_count; ++i) {
    const audio_attr_t& a = m->vts_audio_attr[i];
    DvdAudioStream s;
    s.format = AudioFormat(a.audio_format);
    s.channels = a.channels + 1;
    s.language = a.lang_type == 1 ? Language(a.lang_code) : std::string();
    s.stream_id = AudioStreamId(a.audio_format, i);
    ts->audio.push_back(s);
  }
  const int subp_count = std::min<int>(m->nr_of_vts_subp_streams, 32);
  for (int i = 0; i < subp_count; ++i) {
    const subp_attr_t& a = m->vts_subp_attr[i];
    DvdSubpictureStream s;
    s.language = a.type == 1 ? Language(a.lang_code) : std::string();
    s.kind = SubpictureKind(a.code_extension);
    s.stream_id = 0x20 + i;
    ts->subpictures.push_back(s);
  }
  // VTS_NN_1.VOB .. VTS_NN_9.VOB: the title VOB set, up to the first one missing.
  char name[32];
  for (int k = 1; k <= 9; ++k) {
    std::snprintf(name, sizeof name, "VTS_%02d_%d.VOB", number, k);
    const std::string path = FindInFolder(folder, name);
    int64_t size = 0;
    if (path.empty() || !IsRegular(path, &size)) break;
    ts->vob_files.push_back(path);
    ts->vob_sizes.push_back(size);
  }
  return true;
}

const pgc_t* Pgc(const ifo_handle_t* vts, int pgcn) {
  const pgcit_t* it = vts->vts_pgcit;
  if (!it || pgcn < 1 || pgcn > it->nr_of_pgci_srp || !it->pgci_srp) return nullptr;
  const pgc_t* p = it->pgci_srp[pgcn - 1].pgc;
  if (!p || p->nr_of_cells == 0 || !p->cell_playback || !p->cell_position) return nullptr;
  return p;
}

// The title's cells and chapters from its part-of-title table: every programme
// chain it names, once each, in the order first named.
bool ReadTitle(const ifo_handle_t* vts, const title_info_t& info, DvdTitle* t, DvdTitleSet* ts, std::string* error) {

  const std::string which = "title " + std::to_string(t->number);
  const vts_ptt_srpt_t* ptt = vts->vts_ptt_srpt;
  if (!ptt || !ptt->title || info.vts_ttn < 1 || info.vts_ttn > ptt->nr_of_srpts) {
    *error = Damaged(which + " is not in its title set's part-of-title table");
    return false;
  }
  const ttu_t& ttu = ptt->title[info.vts_ttn - 1];
  if (ttu.nr_of_ptts == 0 || !ttu.ptt) {
    *error = Damaged(which + " has no chapters");
    return false;
  }
  std::vector<int> pgcs;  // chains in order, each once
  std::vector<int> pgc_first_cell;
  for (int j = 0; j < ttu.nr_of_ptts; ++j) {
    const int pgcn = ttu.ptt[j].pgcn, pgn = ttu.ptt[j].pgn;
    const pgc_t* p = Pgc(vts, pgcn);
    if (!p) {
      *error = Damaged(which + " chapter " + std::to_string(j + 1) + " names programme chain " +
                       std::to_string(pgcn) + ", which is missing or empty");
      return false;
    }
    auto at = std::find(pgcs.begin(), pgcs.end(), pgcn);
    size_t chain = static_cast<size_t>(at - pgcs.begin());
    if (at == pgcs.end()) {
      chain = pgcs.size();
      pgcs.push_back(pgcn);
      pgc_first_cell.push_back(static_cast<int>(t->cells.size()));
      for (int c = 0; c < p->nr_of_cells; ++c) {
        const cell_playback_t& cp = p->cell_playback[c];
        DvdCell cell;
        cell.first_sector = cp.first_sector;
        cell.last_sector = cp.last_sector;
        cell.vob_id = p->cell_position[c].vob_id_nr;
        cell.cell_id = p->cell_position[c].cell_nr;
        cell.duration_ms = TimeMs(cp.playback_time);
        cell.angle_block = cp.block_type == BLOCK_TYPE_ANGLE_BLOCK;
        t->cells.push_back(cell);
      }
      t->duration_ms += TimeMs(p->playback_time);
      if (t->pgc == 0) {
        t->pgc = pgcn;
        std::memcpy(t->palette, p->palette, sizeof t->palette);
        // The streams' ids as this chain maps them (the 4:3 picture's subpictures,
        // the wide picture's for a 16:9 title set).
        const bool wide = vts->vtsi_mat->vts_video_attr.display_aspect_ratio == 3;
        for (size_t i = 0; i < ts->audio.size(); ++i) {
          const uint16_t ctl = p->audio_control[i];
          if (ctl & 0x8000) ts->audio[i].stream_id = (ts->audio[i].stream_id & ~7) | ((ctl >> 8) & 7);
        }
        for (size_t i = 0; i < ts->subpictures.size(); ++i) {
          const uint32_t ctl = p->subp_control[i];
          if (ctl & 0x80000000u) ts->subpictures[i].stream_id = 0x20 + ((ctl >> (wide ? 16 : 24)) & 0x1F);
        }
      }
    }
    if (pgn < 1 || pgn > p->nr_of_programs || !p->program_map) {
      *error = Damaged(which + " chapter " + std::to_string(j + 1) + " names programme " + std::to_string(pgn) +
                       " of a chain with " + std::to_string(p->nr_of_programs));
      return false;
    }
    const int cell_number = p->program_map[pgn - 1];
    if (cell_number < 1 || cell_number > p->nr_of_cells) {
      *error = Damaged(which + " chapter " + std::to_string(j + 1) + " starts at cell " +
                       std::to_string(cell_number) + " of a chain with " + std::to_string(p->nr_of_cells));
      return false;
    }
    t->chapter_cells.push_back(pgc_first_cell[chain] + cell_number - 1);
  }
  t->angles = std::max<int>(1, info.nr_of_angles);
  return true;
}

}  // namespace

std::string DvdFolderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (IsRegular(p)) {
    const size_t slash = p.find_last_of('/');
    const std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
    if (Upper(base) != "VIDEO_TS.IFO") return {};
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
  }
  if (!IsDirectory(p)) return {};
  if (!FindInFolder(p, "VIDEO_TS.IFO").empty()) return p;
  const std::string sub = FindInFolder(p, "VIDEO_TS");
  if (!sub.empty() && IsDirectory(sub) && !FindInFolder(sub, "VIDEO_TS.IFO").empty()) return sub;
  return {};
}

bool ReadDvdStructure(const std::string& path, DvdStructure* out, std::string* error) {
  *out = DvdStructure{};
  const std::string folder = DvdFolderOf(path);
  if (folder.empty()) {
    *error = "no DVD structure in " + path + " (no VIDEO_TS.IFO)";
    return false;
  }
  out->folder = folder;
  if (std::string problem = CheckTableSizes(folder, "VIDEO_TS", true); !problem.empty()) {
    *error = Damaged(problem);
    return false;
  }
  LogSink log;
  const dvd_logger_cb logger{LogToSink};
  DvdHandle dvd(DVDOpen2(&log, &logger, folder.c_str()));
  if (!dvd) {
    *error = "cannot open the DVD in " + folder + (log.last.empty() ? "" : ": " + log.last);
    return false;
  }
  IfoHandle vmg(ifoOpen(dvd.get(), 0));
  if (!vmg || !vmg->vmgi_mat || !vmg->tt_srpt || !vmg->tt_srpt->title) {
    *error = Damaged("VIDEO_TS.IFO cannot be read (truncated or not an IFO file)");
    return false;
  }
  const int set_count = vmg->vmgi_mat->vmg_nr_of_title_sets;
  if (set_count < 1 || set_count > 99) {
    *error = Damaged("VIDEO_TS.IFO declares " + std::to_string(set_count) + " title sets");
    return false;
  }
  std::vector<IfoHandle> sets(static_cast<size_t>(set_count));
  out->title_sets.resize(static_cast<size_t>(set_count));
  const tt_srpt_t* tt = vmg->tt_srpt;
  if (tt->nr_of_srpts == 0 || tt->nr_of_srpts > 99) {
    *error = Damaged("VIDEO_TS.IFO declares " + std::to_string(tt->nr_of_srpts) + " titles");
    return false;
  }
  int64_t longest_ms = -1;
  for (int i = 0; i < tt->nr_of_srpts; ++i) {
    const title_info_t& info = tt->title[i];
    DvdTitle t;
    t.number = i + 1;
    t.title_set = info.title_set_nr;
    if (t.title_set < 1 || t.title_set > set_count) {
      *error = Damaged("title " + std::to_string(t.number) + " names title set " + std::to_string(t.title_set) +
                       " of " + std::to_string(set_count));
      return false;
    }
    IfoHandle& vts = sets[static_cast<size_t>(t.title_set - 1)];
    DvdTitleSet& ts = out->title_sets[static_cast<size_t>(t.title_set - 1)];
    if (!vts) {
      char name[32];
      std::snprintf(name, sizeof name, "VTS_%02d_0", t.title_set);
      if (std::string problem = CheckTableSizes(folder, name, false); !problem.empty()) {
        *error = Damaged(problem);
        return false;
      }
      vts.reset(ifoOpen(dvd.get(), t.title_set));
      std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", t.title_set);
      if (!vts) {
        *error = Damaged(std::string(name) + " cannot be read (missing, truncated or not an IFO file)");
        return false;
      }
      if (!ReadTitleSet(folder, vts.get(), t.title_set, &ts, error)) return false;
    }
    if (!ReadTitle(vts.get(), info, &t, &ts, error)) return false;
    if (t.duration_ms > longest_ms) {
      longest_ms = t.duration_ms;
      out->longest = t.number;
    }
    out->titles.push_back(std::move(t));
  }
  return true;
}

bool TitleRange(const DvdStructure& dvd, int number, DvdTitleRange* out, std::string* error) {
  if (number < 1 || number > static_cast<int>(dvd.titles.size())) {
    *error = "no title " + std::to_string(number) + " on this DVD (it has " + std::to_string(dvd.titles.size()) +
             ")";
    return false;
  }
  const DvdTitle& t = dvd.titles[static_cast<size_t>(number - 1)];
  const std::string which = "title " + std::to_string(number);
  if (t.angles > 1) {
    *error = which + " has " + std::to_string(t.angles) +
             " angles, whose cells are interleaved: it cannot be read as one range";
    return false;
  }
  const DvdTitleSet* ts = dvd.TitleSetOf(t);
  if (!ts || ts->vob_files.empty()) {
    *error = which + ": the VOB files of title set " + std::to_string(t.title_set) + " are missing";
    return false;
  }
  int64_t sectors = 0;
  for (int64_t s : ts->vob_sizes) sectors += s / 2048;
  for (size_t c = 0; c < t.cells.size(); ++c) {
    const DvdCell& cell = t.cells[c];
    if (cell.angle_block) {
      *error = which + " has an angle block: it cannot be read as one range";
      return false;
    }
    if (cell.last_sector < cell.first_sector || cell.last_sector >= sectors) {
      *error = which + ": cell " + std::to_string(c + 1) + " (sectors " + std::to_string(cell.first_sector) + "-" +
               std::to_string(cell.last_sector) + ") lies outside the " + std::to_string(sectors) +
               " sectors of its VOB files";
      return false;
    }
    if (c > 0 && cell.first_sector != t.cells[c - 1].last_sector + 1) {
      *error = which + ": cell " + std::to_string(c + 1) + " does not follow cell " + std::to_string(c) +
               " in the VOB files (sector " + std::to_string(cell.first_sector) + " after " +
               std::to_string(t.cells[c - 1].last_sector) + "); such a title cannot be read as one range";
      return false;
    }
  }
  out->sources = ts->vob_files;
  out->first_sector = t.cells.front().first_sector;
  out->last_sector = t.cells.back().last_sector;
  return true;
}

std::string FormatDvdDuration(int64_t ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

std::string DescribeDvdStreams(const DvdTitleSet& ts, const char* indent) {
  std::string s;
  char line[160];
  for (size_t i = 0; i < ts.audio.size(); ++i) {
    const DvdAudioStream& a = ts.audio[i];
    std::snprintf(line, sizeof line, "%saudio: %zu %s %dch %s 0x%02X\n", indent, i + 1, a.format.c_str(), a.channels,
                  a.language.empty() ? "-" : a.language.c_str(), a.stream_id);
    s += line;
  }
  for (size_t i = 0; i < ts.subpictures.size(); ++i) {
    const DvdSubpictureStream& p = ts.subpictures[i];
    std::snprintf(line, sizeof line, "%ssubpicture: %zu %s %s 0x%02X\n", indent, i + 1,
                  p.language.empty() ? "-" : p.language.c_str(), p.kind.c_str(), p.stream_id);
    s += line;
  }
  return s;
}

std::string DescribeDvd(const DvdStructure& dvd) {
  std::string s;
  char line[160];
  for (const DvdTitle& t : dvd.titles) {
    std::snprintf(line, sizeof line, "title: %d duration %s chapters %zu angles %d vts %d%s\n", t.number,
                  FormatDvdDuration(t.duration_ms).c_str(), t.chapter_cells.size(), t.angles, t.title_set,
                  t.number == dvd.longest ? " longest" : "");
    s += line;
    if (const DvdTitleSet* ts = dvd.TitleSetOf(t)) s += DescribeDvdStreams(*ts, "  ");
  }
  return s;
}

uint32_t DvdPaletteRgb(uint32_t ycrcb) {
  const double y = (ycrcb >> 16) & 0xFF, cr = (ycrcb >> 8) & 0xFF, cb = ycrcb & 0xFF;
  auto clamp = [](double v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
  const double yy = 1.164 * (y - 16);
  const uint32_t r = clamp(yy + 1.596 * (cr - 128));
  const uint32_t g = clamp(yy - 0.813 * (cr - 128) - 0.391 * (cb - 128));
  const uint32_t b = clamp(yy + 2.018 * (cb - 128));
  return (r << 16) | (g << 8) | b;
}

}  // namespace tessaly
