// Program and transport stream demultiplexing: NextPacket consumes everything up
// to the next video payload, handing audio payloads to audio extraction.
#pragma once
#include <climits>
#include <cstdint>

namespace tessaly {

// What the sources hold, as the run detects it at its start.
enum StreamType : int { kElementary = 0, kProgram = 1, kTransport = 2 };

struct Engine;

struct DemuxState {
  // program streams
  uint32_t scan_word = 0;
  int navigation_counter = 0;
  int32_t packet_length = 0;
  int header_data_length = 0;
  int mpeg_audio_track = 0;
  uint16_t vob_id = 0;
  uint16_t cell_id = 0;
  // shared with transport streams
  int32_t audio_pts = 0;
  int32_t video_pts = 0;
  int video_pts_seen = 0;  // a video PTS has been read in this run
  int32_t format_code[8] = {};  // per track: 0 none, 1 AC-3, 2 MPEG audio, 3 LPCM, 4 substream 0x88+n
  // transport streams
  int32_t ts_bytes_left = 0;
  uint16_t ts_header_word = 0;
  int ts_random_access = 0;
  int ts_video_pid = 0x11;  // the PIDs of this run (Settings, or the ones "auto" took)
  int ts_audio_pid = 0x14;
  int ts_audio_stream_id = 0;  // of the last PES header on the audio PID in this run
  int ts_video_seen = 0;           // a video PES header has come on the video PID in this run
  int64_t ts_bytes_searched = 0;   // bytes read in this run before that
  // What MPEG2_Transport_PID=auto took for this source list (found: from its tables).
  bool ts_auto_done = false;
  bool ts_auto_found = false;
  int ts_auto_program = 0;
  int ts_auto_pids[2] = {0x11, 0x14};
  // Packets of this run on the video and the audio PID flagged as scrambled: their
  // payload cannot be read and is skipped.
  int64_t ts_scrambled[2] = {0, 0};
};

// A run on a transport stream that has read this much without a video PES header
// on its video PID ends with a message naming the PIDs that carry video. (A PID
// with packets but no video is as good as none: with the default PIDs a DVB
// stream's service table is on the video PID.)
constexpr int64_t kNoVideoLimit = int64_t{4} << 20;

enum TrackFormat : int { kFormatNone = 0, kFormatAc3 = 1, kFormatMpa = 2, kFormatLpcm = 3, kFormatDts = 4 };

// PTS from the five PES bytes, low 32 bits.
inline int32_t AssemblePts(const uint8_t b[5]) {
  const uint32_t v = ((uint32_t(b[0]) & 0x0E) << 29) | (((uint32_t(b[1]) << 8) | (b[2] & 0xFE)) << 14) |
                     (uint32_t(b[3]) << 7) | (uint32_t(b[4]) >> 1);
  return static_cast<int32_t>(v);
}

// The PES header after its first flags byte: the second flags byte, the header
// data length H, the PTS when one is flagged (into *pts unless pts is null) and the
// rest of the header. A PTS flag with fewer than five header bytes is ignored and
// the header is stepped over as declared. Returns H. With a `limit` (the bytes
// left in a transport packet, these two included) a header that does not fit is
// not read: the rest of the packet is stepped over and the result is -1. `seen`,
// when given, is set to 1 when a PTS was read.
int ReadPesHeaderData(Engine& e, int32_t* pts, int32_t limit = INT32_MAX, int* seen = nullptr);
// The same for a video PES header. Until the run's first I picture each one's PTS
// becomes the video PTS that audio delays are measured against (one without a
// PTS leaves the run without one); from that picture on the reference stays.
int ReadVideoPesHeaderData(Engine& e, int32_t limit = INT32_MAX);

void NextPacket(Engine& e);
void NextPacketProgram(Engine& e);
void NextPacketTransport(Engine& e);
// The PIDs of a run: those of the Settings, or with MPEG2_Transport_PID=auto on a
// transport stream those its program tables suggest (found once per source list,
// at its first run, which says which it took).
void SelectTransportPids(Engine& e);
// At the end of a run: the scrambled packets met on the run's PIDs, said as a warning.
void ReportScrambledPackets(Engine& e);
// Ends the run: no video on the video PID in the first kNoVideoLimit bytes.
[[noreturn]] void EndForNoVideo(Engine& e);

}  // namespace tessaly
