// Program streams: packs, DVD navigation packets, audio and video PES packets.
#include <cstdio>

#include "input/audio_extract.h"
#include "input/demux.h"
#include "run/engine.h"

namespace tessaly {

namespace {

inline int ReadByte(Engine& e) { return ReadPacketByte(e, e.reader); }

inline int Read16(Engine& e) {
  // The high byte gets its own statement because the operands of | may be evaluated in either
  // order. Bytes 01 then 2C give 300.
  const int hi = ReadByte(e);
  return (hi << 8) | ReadByte(e);
}

inline void Skip(Engine& e, int64_t n) { SkipPacketBytes(e.reader, n); }

// The packet length counts every byte after the length field, so each branch subtracts what has
// been read by then: the first flags byte, the two bytes and h data bytes taken by
// ReadPesHeaderData, and the stream byte s, which makes 4 + h. The AC-3 branch takes 3 more (7 +
// h) and the LPCM branch 6 more (10 + h).
void PrivateStream1(Engine& e) {
  DemuxState& d = e.demux;
  const int length = Read16(e);
  ReadByte(e);  // first flags byte, taken to be an MPEG-2 PES header
  int pts_seen = 0;
  const int h = ReadPesHeaderData(e, &d.audio_pts, INT32_MAX, &pts_seen);
  // s is 0..255, so s - 0xA0 and s - 0x88 never fall below -160 and the -1000 used for no track
  // cannot match.
  const int s = ReadByte(e);
  // Tracks are 0..7; any other Track_Number (255: no audio) selects none.
  const int track_number = IsTrackNumber(e.run_settings.Track_Number) ? e.run_settings.Track_Number : -1000;
  if (s >= 0x80 && s <= 0x87) {
    Skip(e, 3);  // frame count and first access unit pointer
    const int32_t payload = length - 7 - h;
    Ac3Payload(e, s - 0x80, payload, true);
  } else if (s >= 0x20 && s <= 0x3F && e.run.first_i && RunTakesSubpictures(e)) {
    // audio_pts may still hold an earlier packet's time, so pts_seen goes along to tell whether
    // this header carried one.
    SubpicturePayload(e, s, length - 4 - h, pts_seen != 0, d.audio_pts);
  } else if (s - 0xA0 == track_number) {
    d.format_code[track_number] = kFormatLpcm;
    Skip(e, 6);
    LpcmPayload(e, track_number, length - 10 - h);
  } else {
    // A DTS track only has its format recorded; its payload is skipped like that of an unselected
    // stream.
    if (s - 0x88 == track_number) d.format_code[track_number] = kFormatDts;
    Skip(e, length - 4 - h);
  }
}

void PrivateStream2(Engine& e) {
  DemuxState& d = e.demux;
  const int length = Read16(e);
  d.navigation_counter += 1;
  // The counter restarts at each pack header, so 2 means the second such packet of the pack. The
  // fields read end at 25 + 2 + 2 = 29 bytes, hence the minimum length.
  if (d.navigation_counter == 2 && length >= 29) {
    // Data search packet of a navigation pack.
    Skip(e, 25);
    d.vob_id = static_cast<uint16_t>(Read16(e));
    d.cell_id = static_cast<uint16_t>(Read16(e));
    char text[16];
    std::snprintf(text, sizeof text, "%d", d.vob_id);
    e.window->SetStatText(StatItem::VobId, text);
    std::snprintf(text, sizeof text, "%d", d.cell_id);
    e.window->SetStatText(StatItem::CellId, text);
    Skip(e, length - 29);
  } else {
    Skip(e, length);
  }
}

void MpegAudio(Engine& e, int n) {
  DemuxState& d = e.demux;
  const int length = Read16(e);
  const int flags = ReadByte(e);
  // Only a flags byte with the top bits 10 is followed by the header layout that ReadPesHeaderData
  // expects. One byte of the length is already used here.
  if ((flags & 0xC0) != 0x80) {
    Skip(e, length - 1);
  } else if (n == e.run_settings.Track_Number || e.run_settings.MPA == kMpaDemuxAll) {
    d.format_code[n] = kFormatMpa;
    d.mpeg_audio_track = n;
    const int h = ReadPesHeaderData(e, &d.audio_pts);
    MpaPayload(e, n, length - 3 - h);
  } else {
    Skip(e, length - 1);
  }
  d.mpeg_audio_track = 0;
}

}  // namespace

// Returns the number of header data bytes, not counting the two bytes read first, so callers
// subtract 2 + h. A header that overruns limit gives -1 with exactly limit bytes consumed: with
// limit 20 and h 19, the 18 bytes left are skipped.
int ReadPesHeaderData(Engine& e, int32_t* pts, int32_t limit, int* seen) {
  const int f = ReadByte(e);
  const int h = ReadByte(e);
  if (h > limit - 2) {
    Skip(e, limit - 2);
    return -1;
  }
  if (f >= 0x80 && h >= 5) {
    uint8_t b[5];
    for (uint8_t& x : b) x = static_cast<uint8_t>(ReadByte(e));
    // The five bytes are consumed even when no time is wanted, which keeps the skip of h - 5
    // right.
    if (pts) {
      *pts = AssemblePts(b);
      if (seen) *seen = 1;
    }
    Skip(e, h - 5);
  } else {
    Skip(e, h);
  }
  return h;
}

int ReadVideoPesHeaderData(Engine& e, int32_t limit) {
  DemuxState& d = e.demux;
  // While first_i is set, the video time and its seen flag keep their values.
  if (e.run.first_i) return ReadPesHeaderData(e, nullptr, limit);
  int seen = 0;
  const int h = ReadPesHeaderData(e, &d.video_pts, limit, &seen);
  d.video_pts_seen = seen;
  return h;
}

void NextPacket(Engine& e) {
  if (e.stream_type == kTransport)
    NextPacketTransport(e);
  else
    NextPacketProgram(e);
}

// Handles packets until one carries MPEG-2 video, then returns with read_ptr at its payload and
// packet_end just past it.
void NextPacketProgram(Engine& e) {
  DemuxState& d = e.demux;
  SectorReader& r = e.reader;
  for (;;) {
    uint32_t scan = 0;
    for (int i = 0; i < 4; ++i) scan = (scan << 8) | static_cast<uint32_t>(ReadByte(e));
    while ((scan & 0xFFFFFF00u) != 0x00000100u) scan = (scan << 8) | static_cast<uint32_t>(ReadByte(e));
    d.scan_word = scan;
    const uint32_t code = (scan & 0xFF) + 0x100;
    if (code == 0x1BA) {
      d.navigation_counter = 0;
      Skip(e, 8);
    } else if (code == 0x1BD) {
      PrivateStream1(e);
    } else if (code == 0x1BF) {
      PrivateStream2(e);
    } else if (code >= 0x1C0 && code <= 0x1C7) {
      MpegAudio(e, static_cast<int>(code - 0x1C0));
    } else if (code == 0x1E0) {
      const int n = Read16(e);
      // The end is fixed before the header is read. A refill moves read_ptr and packet_end back
      // together, so the distance between them survives a sector change.
      r.packet_end = r.read_ptr + n;
      const int flags = ReadByte(e);
      if ((flags & 0xC0) != 0x80) {
        // MPEG-1 video packets are not decoded.
        if (r.packet_end > r.read_ptr) r.read_ptr = r.packet_end;
        continue;
      }
      ReadVideoPesHeaderData(e);
      // Counts only what the header left over; the test keeps a negative difference from wrapping
      // to a huge unsigned count.
      if (r.packet_end > r.read_ptr) r.video_byte_count += static_cast<uint32_t>(r.packet_end - r.read_ptr);
      return;
    } else if (code >= 0x1BB) {
      Skip(e, Read16(e));
    }
    // Other codes below 0x1BB: scan on after the four code bytes.
  }
}

}  // namespace tessaly
