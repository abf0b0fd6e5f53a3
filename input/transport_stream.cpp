// Transport streams: 188-byte packets, one video PID and one audio PID.
#include "input/audio_extract.h"
#include "input/demux.h"
#include "run/engine.h"

namespace tessaly {

namespace {

constexpr int kPacketSize = 188;

inline int ReadByte(Engine& e) { return ReadPacketByte(e, e.reader); }

inline void Skip(Engine& e, int64_t n) { SkipPacketBytes(e.reader, n); }

// Reads the next four payload bytes and gives them back unless they start a PES
// packet (a video stream, or private stream 1 for audio). A packet with fewer bytes
// left than the start, the length, the flags and the header length is not taken to
// start one: reading them would run into the next packet.
bool PeekPesStart(Engine& e, int32_t left, bool video) {
  if (left < 9) return false;
  uint8_t b[4];
  for (uint8_t& x : b) x = static_cast<uint8_t>(ReadByte(e));
  const bool hit = b[0] == 0 && b[1] == 0 && b[2] == 1 &&
                   (video ? (b[3] >= 0xE0 && b[3] <= 0xE7) : b[3] == 0xBD);
  if (!hit) e.reader.read_ptr -= 4;  // stays within the sector history
  return hit;
}

}  // namespace

void NextPacketTransport(Engine& e) {
  DemuxState& d = e.demux;
  SectorReader& r = e.reader;
  const int video_pid = e.settings.MPEG2_Transport_PID[0];
  const int audio_pid = e.settings.MPEG2_Transport_PID[1];
  for (;;) {
    while (ReadByte(e) != 0x47) {
    }
    const int hi = ReadByte(e);
    const int lo = ReadByte(e);
    d.ts_header_word = static_cast<uint16_t>((hi << 8) | lo);
    if (d.ts_header_word & 0x8000) {
      Skip(e, kPacketSize - 3);
      continue;
    }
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
    const int pid = d.ts_header_word & 0x1FFF;
    const bool unit_start = (d.ts_header_word & 0x4000) != 0;
    if (pid == video_pid) {
      if (PeekPesStart(e, left, true)) {
        left -= 4;
        Skip(e, 3);  // PES length and first flags byte
        left -= 3;
        // A header longer than the packet leaves it without payload.
        const int h = ReadPesHeaderData(e, &d.video_pts, left);
        left = h < 0 ? 0 : left - 2 - h;
      }
      r.packet_end = r.read_ptr + left;
      r.video_byte_count += static_cast<uint32_t>(left / 2);
      return;
    }
    if (pid == audio_pid) {
      const bool starts = unit_start || d.ts_random_access;
      if (starts && PeekPesStart(e, left, false)) {
        left -= 4;
        Skip(e, 3);
        left -= 3;
        const int h = ReadPesHeaderData(e, &d.audio_pts, left);
        left = h < 0 ? 0 : left - 2 - h;
      }
      if (left > 0) Ac3Payload(e, 0, left, starts);
      continue;
    }
    Skip(e, left);
  }
}

}  // namespace tessaly
