// A DVD folder's structure from its IFO files (read with libdvdread): the titles
// with their cells and chapters, and per title set its audio and subpicture
// streams and colour palette. Only the structure: the video objects are read by
// the program's own demultiplexer as a source list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct DvdAudioStream {
  std::string format;    // "ac3", "mpa", "lpcm", "dts", "other"
  int channels = 0;
  std::string language;  // ISO 639 two-letter code, empty when unset
  int stream_id = 0;     // private stream 1 substream (0x80+n AC-3, 0xA0+n LPCM, 0x88+n DTS), 0xC0+n MPEG audio
};

struct DvdSubpictureStream {
  std::string language;
  std::string kind;    // "normal", "large", "children", "captions", "forced", "director", ... or "unspecified"
  int stream_id = 0;   // private stream 1 substream 0x20..0x3F (for the 4:3 picture)
};

struct DvdCell {
  int64_t first_sector = 0;  // in the title set's VOB files, read as one
  int64_t last_sector = 0;   // inclusive
  int vob_id = 0;
  int cell_id = 0;
  int64_t duration_ms = 0;
  bool angle_block = false;  // part of an angle block
};

struct DvdTitle {
  int number = 0;      // 1-based, as the disc numbers its titles
  int title_set = 0;
  int pgc = 0;         // first programme chain of the title in its title set
  int angles = 1;
  int64_t duration_ms = 0;
  std::vector<DvdCell> cells;       // in play order
  std::vector<int> chapter_cells;   // per chapter: index into `cells` of its first cell
  uint32_t palette[16] = {};        // the subpictures' colours (0x00YYCrCb), from its first chain
};

struct DvdTitleSet {
  int number = 0;
  int width = 720, height = 576;  // the subpictures' frame
  std::vector<DvdAudioStream> audio;
  std::vector<DvdSubpictureStream> subpictures;
  std::vector<std::string> vob_files;  // VTS_NN_1.VOB ... as found in the folder
  std::vector<int64_t> vob_sizes;
};

struct DvdStructure {
  std::string folder;  // the VIDEO_TS folder
  std::vector<DvdTitle> titles;
  std::vector<DvdTitleSet> title_sets;  // index = number - 1
  int longest = 0;                      // title number of the longest title

  const DvdTitleSet* TitleSetOf(const DvdTitle& t) const {
    return t.title_set >= 1 && t.title_set <= static_cast<int>(title_sets.size()) ? &title_sets[t.title_set - 1]
                                                                                   : nullptr;
  }
};

// The VIDEO_TS folder of PATH when it names a DVD: a folder holding VIDEO_TS.IFO
// (any case), a folder whose VIDEO_TS subfolder does, or VIDEO_TS.IFO itself.
// Empty otherwise.
std::string DvdFolderOf(const std::string& path);

// Reads the structure of the DVD in `path` (see DvdFolderOf). False with `error`
// set when it is no DVD or its IFO files are damaged.
bool ReadDvdStructure(const std::string& path, DvdStructure* out, std::string* error);

// The sector range of a title as a source list can run it: its title set's VOB
// files, the first and the last sector (inclusive) in them read as one. False with
// `error` when the title has more than one angle or cells that are not contiguous,
// or cells past the end of the VOB files.
struct DvdTitleRange {
  std::vector<std::string> sources;
  int64_t first_sector = 0;
  int64_t last_sector = 0;
};
bool TitleRange(const DvdStructure& dvd, int title, DvdTitleRange* out, std::string* error);

// "H:MM:SS.mmm".
std::string FormatDvdDuration(int64_t ms);

// The `dvd` command's listing of every title.
std::string DescribeDvd(const DvdStructure& dvd);
// Its lines for the audio and subpicture streams of a title set, each after
// `indent`: "audio: N FORMAT CHANNELSch LANG ID", "subpicture: N LANG KIND ID".
std::string DescribeDvdStreams(const DvdTitleSet& ts, const char* indent);

// A palette entry 0x00YYCrCb as 0xRRGGBB (ITU-R BT.601, studio range).
uint32_t DvdPaletteRgb(uint32_t ycrcb);

}  // namespace tessaly
