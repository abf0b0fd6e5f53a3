// The subpicture streams of a DVD title (private stream 1, substreams 0x20-0x3F):
// gathered as whole subpicture units while the run passes them, timed against
// the video as the audio tracks are, and written as the VobSub pair (BASE.idx,
// BASE.sub) beside AVI files, or as VobSub tracks into a Matroska file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct Engine;
struct DvdStructure;
struct DvdTitle;

struct SubpictureUnit {
  int stream_id = 0;       // 0x20..0x3F
  int64_t start_ms = 0;    // from the run's first I picture: (PTS - video PTS) / 90
  int64_t duration_ms = 0; // until its stop command (0: none)
  bool forced = false;     // starts with the forced-display command
  std::vector<uint8_t> bytes;
};

// The subpicture streams a run keeps, from --subtitles: "none", "all" or a
// language (ISO 639-1 as the IFO has it, or the 639-2 code).
struct SubtitleChoice {
  std::string keep = "all";
  bool Keeps(const std::string& language) const;
};

struct SubtitleState {
  SubtitleChoice choice;
  std::vector<SubpictureUnit> units;  // complete ones, in the order they ended
  // A unit being gathered per substream.
  std::vector<uint8_t> partial[32];
  int32_t partial_pts[32] = {};
  bool open[32] = {};
  // Per substream its track in the run's Matroska file, -1 when it has none.
  int container_track[32] = {};
  bool in_container = false;  // the kept streams went into the file
  // Written by the run: "NAME UNITS" per file.
  std::vector<std::string> outputs;
};

// The streams of the run's title that are kept, in stream order.
struct KeptSubpicture {
  int stream_id = 0;
  std::string language;  // ISO 639-1, "" when unset
  bool forced_kind = false;
};
std::vector<KeptSubpicture> KeptSubpictures(const Engine& e);

// From the program stream demultiplexer: `n` payload bytes of substream `s`
// (read here), `pts_seen` when the packet carried a PTS (then in *pts).
void SubpicturePayload(Engine& e, int s, int32_t n, bool pts_seen, int32_t pts);
// Gathering happens in runs that write AVI or container output over a DVD title.
bool RunTakesSubpictures(const Engine& e);

// Reads a unit's display control: the stop time and the forced flag. False when
// the unit is not one (sizes that do not fit, a loop in its control sequences).
bool ParseSubpictureControl(const std::vector<uint8_t>& unit, int64_t* duration_ms, bool* forced);

// The VobSub index header: "size: WxH" and the 16 colours (RGB) of the palette.
std::string VobSubHeader(int width, int height, const uint32_t palette_ycrcb[16]);

// That of the run's title (its palette, the picture's size).
std::string VobSubHeaderOf(const Engine& e);

// The VobSub pair beside the AVI files: BASE.idx and BASE.sub with every kept
// stream's units. Empty on success, else the message.
std::string WriteVobSubPair(const Engine& e, const std::string& base);

// At the end of a run: the VobSub pair beside AVI files (a file that cannot be
// written is a warning); `outputs` names what was written.
void FinishSubtitleOutputs(Engine& e);

// The units of one stream as MPEG-2 program stream packs of 2048 bytes (the .sub
// file's form), each unit starting a pack; `positions` gets each unit's offset.
std::string VobSubPacks(const std::vector<const SubpictureUnit*>& units, int substream,
                        std::vector<int64_t>* positions);

// "eng" for "en" (ISO 639-2/T), "" for a code not in the table.
std::string Iso639_2(const std::string& two_letter);

}  // namespace tessaly
