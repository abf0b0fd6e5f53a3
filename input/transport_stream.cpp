// Transport streams: 188-byte packets, one video PID and one audio PID.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "input/audio_extract.h"
#include "input/demux.h"
#include "input/ts_tables.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr int kPacketSize = 188;

inline int ReadByte(Engine& e) { return ReadPacketByte(e, e.reader); }

inline void Skip(Engine& e, int64_t n) { SkipPacketBytes(e.reader, n); }

// Reads the next four payload bytes and gives them back unless they start a PES
// packet: a video stream (all sixteen ids: broadcasters use 0xE0 to 0xEF), or for
// audio private stream 1 or an MPEG audio stream (0xC0 to 0xDF). Returns the
// stream id, or 0. A packet with fewer bytes left than the start, the length, the
// flags and the header length is not taken to start one: reading them would run
// into the next packet.
int PeekPesStart(Engine& e, int32_t left, bool video) {
  if (left < 9) return 0;
  uint8_t b[4];
  for (uint8_t& x : b) x = static_cast<uint8_t>(ReadByte(e));
  const int id = b[3];
  const bool hit = b[0] == 0 && b[1] == 0 && b[2] == 1 &&
                   (video ? (id >= 0xE0 && id <= 0xEF) : (id == 0xBD || (id >= 0xC0 && id <= 0xDF)));
  if (!hit) e.reader.read_ptr -= 4;  // stays within the sector history
  return hit ? id : 0;
}

// The payload of a packet that carries program tables (or video of a kind not yet
// known), for the report.
void ReadTables(Engine& e, int pid, bool unit_start, int32_t left) {
  uint8_t payload[kPacketSize];
  for (int32_t i = 0; i < left; ++i) payload[i] = static_cast<uint8_t>(ReadByte(e));
  ReadTablePayload(e.ts_tables, pid, unit_start, payload, left);
}

}  // namespace

void ReportScrambledPackets(Engine& e) {
  DemuxState& d = e.demux;
  for (int k = 0; k < 2; ++k) {
    if (d.ts_scrambled[k] == 0) continue;
    char text[160];
    std::snprintf(text, sizeof text, "%lld packets on the %s PID %X are scrambled: their payload was skipped",
                  static_cast<long long>(d.ts_scrambled[k]), k == 0 ? "video" : "audio",
                  k == 0 ? d.ts_video_pid : d.ts_audio_pid);
    e.window->MessageBox(text, "Transport stream", MessageIcon::Warning);
    d.ts_scrambled[k] = 0;
  }
}

[[noreturn]] void EndForNoVideo(Engine& e) { FailRun(e, NoVideoMessage(e.ts_tables, e.demux.ts_video_pid)); }

void NextPacketTransport(Engine& e) {
  DemuxState& d = e.demux;
  SectorReader& r = e.reader;
  const int video_pid = d.ts_video_pid;
  const int audio_pid = d.ts_audio_pid;
  for (;;) {
    int64_t skipped = 0;
    while (ReadByte(e) != 0x47) ++skipped;
    const int hi = ReadByte(e);
    const int lo = ReadByte(e);
    d.ts_header_word = static_cast<uint16_t>((hi << 8) | lo);
    if (!d.ts_video_seen) {
      d.ts_bytes_searched += kPacketSize + skipped;
      if (d.ts_bytes_searched > kNoVideoLimit) EndForNoVideo(e);
    }
    if (d.ts_header_word & 0x8000) {
      Skip(e, kPacketSize - 3);
      continue;
    }
    const int pid = d.ts_header_word & 0x1FFF;
    e.ts_tables.packets[static_cast<size_t>(pid)] += 1;
    const int third = ReadByte(e);
    int32_t left = kPacketSize - 4;
    const int afc = (third >> 4) & 3;
    if (afc == 0) {
      Skip(e, left);
      continue;
    }
    d.ts_random_access = 0;
    if (afc >= 2) {
      const int c = ReadByte(e);
      left -= 1;
      if (c > left) {
        // An adaptation field longer than the packet: nothing of it is payload.
        Skip(e, left);
        continue;
      }
      if (c > 0) {
        const int flags = ReadByte(e);
        d.ts_random_access = (flags & 0x40) ? 1 : 0;
        Skip(e, c - 1);
      }
      left -= c;
    }
    if (left == 0) continue;
    // transport_scrambling_control: an encrypted payload is not read as clear.
    if ((third & 0xC0) && (pid == video_pid || pid == audio_pid)) {
      d.ts_scrambled[pid == video_pid ? 0 : 1] += 1;
      Skip(e, left);
      continue;
    }
    const bool unit_start = (d.ts_header_word & 0x4000) != 0;
    if (pid == video_pid) {
      if (PeekPesStart(e, left, true)) {
        d.ts_video_seen = 1;
        left -= 4;
        Skip(e, 3);  // PES length and first flags byte
        left -= 3;
        // A header longer than the packet leaves it without payload.
        const int h = ReadVideoPesHeaderData(e, left);
        left = h < 0 ? 0 : left - 2 - h;
      }
      r.packet_end = r.read_ptr + left;
      r.video_byte_count += static_cast<uint32_t>(left / 2);
      return;
    }
    if (pid == audio_pid) {
      const bool starts = unit_start || d.ts_random_access;
      if (const int id = starts ? PeekPesStart(e, left, false) : 0) {
        d.ts_audio_stream_id = id;
        left -= 4;
        Skip(e, 3);
        left -= 3;
        const int h = ReadPesHeaderData(e, &d.audio_pts, left);
        left = h < 0 ? 0 : left - 2 - h;
      }
      // The payload is what the last PES header said: AC-3 in private stream 1,
      // MPEG audio (track 0, as a program stream's first MPEG audio stream), or
      // (no header yet, or tables on this PID) nothing to extract.
      if (left <= 0) continue;
      if (d.ts_audio_stream_id == 0xBD) {
        Ac3Payload(e, 0, left, starts);
      } else if (d.ts_audio_stream_id >= 0xC0 && (e.run_settings.Track_Number == 0 || e.run_settings.MPA == kMpaDemuxAll)) {
        d.format_code[0] = kFormatMpa;
        MpaPayload(e, 0, left, starts);
      } else {
        Skip(e, left);
      }
      continue;
    }
    if (WantsPayload(e.ts_tables, pid))
      ReadTables(e, pid, unit_start, left);
    else
      Skip(e, left);
  }
}

namespace {

// How far MPEG2_Transport_PID=auto looks for the sequence header on a program's
// video PID before it passes over the program.
constexpr int64_t kAutoVideoProbe = int64_t{1} << 20;

// MPEG2_Transport_PID=auto: reads the program tables from the start of the sources
// (at most kNoVideoLimit bytes, less once the suggestion is settled: the tables
// complete and the video of the program to take seen, or the first megabyte read)
// and says what it took. A program whose "video" PID shows no MPEG-2 sequence
// header in that megabyte is passed over for the next.
void FindAutoPids(Engine& e) {
  DemuxState& d = e.demux;
  TsTables tables;
  std::vector<uint8_t> buffer(size_t{1} << 16);
  size_t fill = 0;
  int64_t total = 0;
  auto settled = [&] { return TablesSettled(tables) && (total >= kAutoVideoProbe || VideoChecked(tables)); };
  for (int f = 0; f < e.sources.count() && total < kNoVideoLimit && !settled(); ++f) {
    InputFile& file = e.sources.files[static_cast<size_t>(f)];
    file.Seek(0);
    while (total < kNoVideoLimit && !settled()) {
      const int64_t got = file.Read(buffer.data() + fill, static_cast<int64_t>(buffer.size() - fill));
      if (got <= 0) break;
      total += got;
      fill += static_cast<size_t>(got);
      const size_t used = ReadTsBytes(tables, buffer.data(), fill);
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(fill),
                buffer.begin());
      fill -= used;
    }
  }
  const PidSuggestion s = SuggestPids(tables);
  d.ts_auto_done = true;
  d.ts_auto_found = s.found;
  char text[160];
  if (s.found) {
    d.ts_auto_program = s.program_number;
    d.ts_auto_pids[0] = s.video_pid;
    d.ts_auto_pids[1] = s.audio_pid;
    std::snprintf(text, sizeof text, "MPEG2_Transport_PID=auto took %X,%X (program %d)", s.video_pid, s.audio_pid,
                  s.program_number);
  } else {
    std::snprintf(text, sizeof text,
                  "MPEG2_Transport_PID=auto: the program tables name no MPEG-2 video; reading PIDs %X,%X",
                  e.run_settings.MPEG2_Transport_PID[0], e.run_settings.MPEG2_Transport_PID[1]);
  }
  e.window->MessageBox(text, "Transport stream", MessageIcon::Information);
}

}  // namespace

void SelectTransportPids(Engine& e) {
  DemuxState& d = e.demux;
  const Settings& s = e.run_settings;
  d.ts_video_pid = s.MPEG2_Transport_PID[0];
  d.ts_audio_pid = s.MPEG2_Transport_PID[1];
  if (!s.transport_pid_auto || e.stream_type != kTransport || e.sources.count() == 0) return;
  if (!d.ts_auto_done) FindAutoPids(e);
  if (d.ts_auto_found) {
    d.ts_video_pid = d.ts_auto_pids[0];
    d.ts_audio_pid = d.ts_auto_pids[1];
  }
}

}  // namespace tessaly
