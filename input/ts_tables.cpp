/*
 * Turns transport stream packets into a picture of the programs and their PIDs, then answers
 * questions from it. ReadTsBytes finds packets, ReadTsPacket counts them and strips the header,
 * and ReadTablePayload hands table bytes to Gather, which rebuilds sections across packets.
 * ReadSection checks each one and passes it to ReadAssociation or ReadProgramMap. The association
 * comes first, because a map counts only once its program is known by PID. Video of uncertain kind
 * is also sampled by ProbeVideo, and KindOf lets that result override the map. All state lives in
 * TsTables, which the reporting functions only read.
 */
#include "input/ts_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tessaly {

namespace {

// A program association or program map section is at most 1024 bytes.
constexpr int kMaxSectionLength = 1021;

// Each entry is the CRC effect of one top byte, worked out bit by bit from the high end, so
// Crc32Mpeg can take a whole byte per step.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline int Pid13(const uint8_t* p) { return ((p[0] & 0x1F) << 8) | p[1]; }
inline int Len12(const uint8_t* p) { return ((p[0] & 0x0F) << 8) | p[1]; }

bool IsAudio(PidKind k) { return k == PidKind::Ac3Audio || k == PidKind::MpegAudio || k == PidKind::AacAudio; }

// stream_type 0x06 (private data in PES packets) says what it is by a descriptor.
PidKind KindOfPrivateData(const uint8_t* d, int length) {
  for (int i = 0; i + 2 <= length;) {
    const int tag = d[i], n = d[i + 1];
    // A descriptor that claims more bytes than remain ends the scan, so body[0] to body[n - 1] can
    // be read below. Descriptors before it still count.
    if (i + 2 + n > length) break;
    const uint8_t* body = d + i + 2;
    if (tag == 0x6A) return PidKind::Ac3Audio;  // AC-3 descriptor
    if (tag == 0x56 || tag == 0x46) return PidKind::Teletext;
    if (tag == 0x59) return PidKind::Subtitles;
    if (tag == 0x05 && n >= 4 && body[0] == 'A' && body[1] == 'C' && body[2] == '-' && body[3] == '3')
      return PidKind::Ac3Audio;  // registration "AC-3"
    i += 2 + n;
  }
  return PidKind::Other;
}

// The ISO 639 language descriptor (tag 0x0A): its first code, when it is three letters.
std::string LanguageOf(const uint8_t* d, int length) {
  for (int i = 0; i + 2 <= length;) {
    const int tag = d[i], n = d[i + 1];
    if (i + 2 + n > length) break;
    // Four bytes make one entry: a three-letter code and one type byte. The first such descriptor
    // decides, even when its code is not all letters and the result is empty.
    if (tag == 0x0A && n >= 4) {
      std::string code(reinterpret_cast<const char*>(d + i + 2), 3);
      const bool letters = std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
      return letters ? code : std::string();
    }
    i += 2 + n;
  }
  return {};
}

// Descriptors are looked at for type 0x06 alone; every other type is settled by its number.
PidKind KindOfStream(int stream_type, const uint8_t* descriptors, int length) {
  switch (stream_type) {
    case 0x01: return PidKind::Mpeg1Video;
    case 0x02: return PidKind::Mpeg2Video;
    case 0x1B: return PidKind::H264Video;
    case 0x03:
    case 0x04: return PidKind::MpegAudio;
    case 0x0F:
    case 0x11: return PidKind::AacAudio;
    case 0x81: return PidKind::Ac3Audio;
    case 0x06: return KindOfPrivateData(descriptors, length);
    default: return PidKind::Other;
  }
}

// The binary search needs programs sorted by number, which AddProgram keeps by inserting in place.
// The pointer is good only until the next insertion into the vector.
TsProgram* FindProgram(TsTables& t, int number) {
  auto it = std::lower_bound(t.programs.begin(), t.programs.end(), number,
                             [](const TsProgram& p, int n) { return p.program_number < n; });
  return it != t.programs.end() && it->program_number == number ? &*it : nullptr;
}

// Gives a PID a section assembly (PID 0 always has slot 0).
void MakeTablePid(TsTables& t, int pid) {
  if (t.slot[static_cast<size_t>(pid)] >= 0) return;
  // The index is the size before the append, so it names the assembly added on the next line.
  t.slot[static_cast<size_t>(pid)] = static_cast<int16_t>(t.assembly.size());
  t.assembly.emplace_back();
}

// Adds a program or moves a known one to a new map PID. On a move the version returns to -1, so
// the map on the new PID is read even if its version number is unchanged; the old stream list
// stays until then. The old map PID keeps its assembly.
void AddProgram(TsTables& t, int number, int pmt_pid) {
  if (pmt_pid == 0 || pmt_pid == 0x1FFF) return;
  if (TsProgram* p = FindProgram(t, number)) {
    if (p->pmt_pid != pmt_pid) {
      p->pmt_pid = pmt_pid;
      p->pmt_version = -1;
      MakeTablePid(t, pmt_pid);
    }
    return;
  }
  // Checked after the lookup, so a full list still accepts a changed map PID for a program it
  // already holds.
  if (static_cast<int>(t.programs.size()) >= kMaxPrograms) return;
  TsProgram p;
  p.program_number = number;
  p.pmt_pid = pmt_pid;
  auto it = std::lower_bound(t.programs.begin(), t.programs.end(), number,
                             [](const TsProgram& q, int n) { return q.program_number < n; });
  t.programs.insert(it, p);
  MakeTablePid(t, pmt_pid);
}

void ReadAssociation(TsTables& t, const uint8_t* s, int n) {
  const int version = (s[5] >> 1) & 0x1F;
  const int section = s[6], last = s[7];
  if (section > last) {
    ++t.bad_sections;
    return;
  }
  // A new version starts the count of seen sections again, so TablesSettled waits for the full new
  // set. Programs from the earlier version are kept.
  if (version != t.pat_version) {
    t.pat_version = version;
    t.pat_sections.reset();
  }
  t.pat_last_section = last;
  t.pat_sections.set(static_cast<size_t>(section));
  // Entries of four bytes run from byte 8 to the CRC. With n = 16 there is one entry, at 8; with n
  // = 12 there is none.
  for (int i = 8; i + 4 <= n - 4; i += 4) {
    const int number = (s[i] << 8) | s[i + 1];
    const int pid = Pid13(s + i + 2);
    // Program number 0 is not a program: its PID leads to the network table.
    if (number == 0) {
      if (pid != 0 && pid != 0x1FFF) {
        t.network_pid = pid;
        MakeTablePid(t, pid);
      }
    } else {
      AddProgram(t, number, pid);
    }
  }
}

void ReadProgramMap(TsTables& t, int pid, const uint8_t* s, int n) {
  TsProgram* p = FindProgram(t, (s[3] << 8) | s[4]);
  // A map that the association table does not lead to is not taken.
  if (!p || p->pmt_pid != pid) return;
  const int version = (s[5] >> 1) & 0x1F;
  // Maps are repeated constantly, so one already read is skipped. Versions are 0 to 31 and never
  // match the initial -1.
  if (version == p->pmt_version) return;
  const int end = n - 4;  // before the CRC
  // Skips the program's own descriptors. With none, the first stream entry is at byte 12.
  int i = 12 + Len12(s + 10);
  if (i > end) {
    ++t.bad_sections;
    return;
  }
  // Built aside so that a malformed map leaves the program's previous streams and version in
  // place.
  std::vector<TsStream> streams;
  while (i < end) {
    if (i + 5 > end) {
      ++t.bad_sections;
      return;
    }
    const int type = s[i];
    const int es = Pid13(s + i + 1);
    const int info = Len12(s + i + 3);
    // Checked before the descriptors are parsed, so their readers never run into the CRC or past
    // the section.
    if (i + 5 + info > end) {
      ++t.bad_sections;
      return;
    }
    // A map that names a table PID (its own, the association's, another map's)
    // or the null PID as a stream is not believed for that entry.
    const bool named = std::any_of(streams.begin(), streams.end(), [&](const TsStream& x) { return x.pid == es; });
    // When a map repeats a PID, the first entry wins. Skipped entries still advance i by their
    // full length.
    if (es != 0 && es != 0x1FFF && !IsTablePid(t, es) && !named) {
      streams.push_back({es, type, KindOfStream(type, s + i + 5, info), LanguageOf(s + i + 5, info)});
      const size_t k = static_cast<size_t>(es);
      // Allows 64 PES starts to find a sequence header. A PID already decided or still being
      // sampled is left alone, so a new map version does not restart the count.
      if ((type == 0x01 || type == 0x02) && t.content[k] == PidKind::Other && t.probe[k] == 0) t.probe[k] = 64;
    }
    i += 5 + info;
  }
  // Set only after the whole map has parsed, so a later repeat is still read if this one was
  // rejected above.
  p->pmt_version = version;
  p->pcr_pid = Pid13(s + 8);
  p->streams = std::move(streams);
}

// A PES start on a video PID whose kind is not known yet: MPEG-2 when the sequence
// header is followed by a sequence extension, MPEG-1 when another start code
// follows it. Undecided (no sequence header here, or its end not in this packet)
// until the PID's attempts run out.
void ProbeVideo(TsTables& t, int pid, const uint8_t* p, int length) {
  const size_t k = static_cast<size_t>(pid);
  // The caller must have seen a nonzero count, since this unsigned byte would wrap from 0 to 255.
  // The attempt is spent even when the packet proves nothing.
  t.probe[k] -= 1;
  if (length < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1) return;
  // Byte 8 holds the length of the optional PES header fields, so a value of 5 puts the video data
  // at byte 14.
  int i = 9 + p[8];
  auto next_code = [&](int from) {
    // The bound keeps p[j + 3], the code's identifying byte, inside the packet for the callers.
    for (int j = from; j + 3 < length; ++j)
      if (p[j] == 0 && p[j + 1] == 0 && p[j + 2] == 1) return j;
    return -1;
  };
  i = next_code(i);
  while (i >= 0 && p[i + 3] != 0xB3) i = next_code(i + 3);
  if (i < 0) return;
  // A sequence header has 12 fixed bytes including its start code. The search starts after them
  // and passes over any quantiser matrices that follow.
  const int after = next_code(i + 12);
  if (after < 0) return;
  t.content[k] = p[after + 3] == 0xB5 ? PidKind::Mpeg2Video : PidKind::Mpeg1Video;
  t.probe[k] = 0;
}

void ReadSection(TsTables& t, int pid, const uint8_t* s, int n) {
  if (n < 12 || !(s[1] & 0x80)) {  // header, one entry's worth and the CRC; syntax indicator
    ++t.bad_sections;
    return;
  }
  // The CRC runs over the section with its stored CRC included, which leaves zero when the two
  // agree.
  if (Crc32Mpeg(s, static_cast<size_t>(n)) != 0) {
    ++t.bad_sections;
    return;
  }
  if (!(s[5] & 1)) return;  // not yet applicable
  if (pid == 0 && s[0] == 0x00)
    ReadAssociation(t, s, n);
  else if (s[0] == 0x02 && pid != 0)
    ReadProgramMap(t, pid, s, n);
}

// Takes up to `length` bytes into the section being gathered; returns how many it
// took. A complete section is read and the assembly ends.
int Gather(TsTables& t, int pid, TsSectionAssembly& a, const uint8_t* p, int length) {
  int taken = 0;
  while (a.active) {
    const int k = std::min(a.need - static_cast<int>(a.bytes.size()), length - taken);
    a.bytes.insert(a.bytes.end(), p + taken, p + taken + k);
    taken += k;
    if (static_cast<int>(a.bytes.size()) < a.need) break;  // continues in the next packet
    if (!a.have_length) {
      const int section_length = Len12(a.bytes.data() + 1);
      if (section_length > kMaxSectionLength) {
        ++t.bad_sections;
        a.active = false;
        return length;  // the rest of the packet is not a section start
      }
      // A section_length of 0 leaves need at 3, so the next pass completes at once and ReadSection
      // rejects it as too short.
      a.have_length = true;
      a.need = 3 + section_length;
      continue;
    }
    // Cleared before reading, which ends the loop and tells ReadTablePayload that the section
    // finished and another may follow in this packet.
    a.active = false;
    ReadSection(t, pid, a.bytes.data(), static_cast<int>(a.bytes.size()));
  }
  return taken;
}

void StartSection(TsSectionAssembly& a) {
  a.bytes.clear();
  a.need = 3;
  a.have_length = false;
  a.active = true;
}

// The kind of a stream of a map, with what its content showed.
PidKind KindOf(const TsTables& t, const TsStream& s) {
  const PidKind seen = t.content[static_cast<size_t>(s.pid)];
  return (s.kind == PidKind::Mpeg2Video || s.kind == PidKind::Mpeg1Video) && seen != PidKind::Other ? seen : s.kind;
}

}  // namespace

uint32_t Crc32Mpeg(const uint8_t* data, size_t length) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = (c << 8) ^ kCrcTable[((c >> 24) ^ data[i]) & 0xFF];
  return c;
}

const char* PidKindName(PidKind kind) {
  switch (kind) {
    case PidKind::Mpeg2Video: return "mpeg2-video";
    case PidKind::Mpeg1Video: return "mpeg1-video";
    case PidKind::H264Video: return "h264-video";
    case PidKind::Ac3Audio: return "ac3-audio";
    case PidKind::MpegAudio: return "mpeg-audio";
    case PidKind::AacAudio: return "aac-audio";
    case PidKind::Teletext: return "teletext";
    case PidKind::Subtitles: return "subtitles";
    case PidKind::Tables: return "tables";
    case PidKind::Other: break;
  }
  return "other";
}

TsTables::TsTables() { ResetTsTables(*this); }

void ResetTsTables(TsTables& t) {
  t.packets.assign(kPidCount, 0);
  t.slot.assign(kPidCount, -1);
  t.probe.assign(kPidCount, 0);
  t.content.assign(kPidCount, PidKind::Other);
  t.assembly.clear();
  t.programs.clear();
  t.network_pid = -1;
  t.pat_version = -1;
  t.pat_last_section = 0;
  t.pat_sections.reset();
  t.bad_sections = 0;
  // Must come last: slot has to be sized and assembly empty for PID 0 to get index 0.
  MakeTablePid(t, 0);
}

void ReadTablePayload(TsTables& t, int pid, bool unit_start, const uint8_t* p, int length) {
  pid &= 0x1FFF;
  if (length <= 0) return;
  if (t.probe[static_cast<size_t>(pid)] != 0 && unit_start) ProbeVideo(t, pid, p, length);
  const int s = t.slot[static_cast<size_t>(pid)];
  if (s < 0) return;
  // This reference stays valid while ReadSection adds assemblies, because appending to a deque
  // does not move its elements.
  TsSectionAssembly& a = t.assembly[static_cast<size_t>(s)];
  if (!unit_start) {
    if (a.active) Gather(t, pid, a, p, length);
    return;
  }
  // The pointer counts the bytes that still belong to the previous section. With a pointer of 10,
  // bytes 1 to 10 finish it and a new one starts at byte 11.
  const int pointer = p[0];
  if (1 + pointer > length) {
    // A pointer past the packet: nothing here can be placed.
    if (a.active) ++t.bad_sections;
    a.active = false;
    return;
  }
  if (a.active) {
    Gather(t, pid, a, p + 1, pointer);
    if (a.active) {
      // The previous section did not end where this packet says the next begins.
      ++t.bad_sections;
      a.active = false;
    }
  }
  int i = 1 + pointer;
  // Several sections may follow one another here; 0xFF in place of a table id marks stuffing to
  // the end. Each pass takes at least one byte, so the loop ends.
  while (i < length && p[i] != 0xFF) {
    StartSection(a);
    i += Gather(t, pid, a, p + i, length - i);
    if (a.active) break;  // continues in the next packet
  }
}

void ReadTsPacket(TsTables& t, const uint8_t* p) {
  if (p[1] & 0x80) return;
  const int pid = Pid13(p + 1);
  t.packets[static_cast<size_t>(pid)] += 1;
  if (!WantsPayload(t, pid)) return;
  const int afc = (p[3] >> 4) & 3;
  int at = 4;
  // Values 0 and 2 carry no payload. With 3, the adaptation field is its length byte plus that
  // many bytes: a length of 7 puts the payload at 12.
  if (afc == 0 || afc == 2) return;
  if (afc == 3) at += 1 + p[4];
  if (at >= kTsPacketSize) return;
  ReadTablePayload(t, pid, (p[1] & 0x40) != 0, p + at, kTsPacketSize - at);
}

size_t ReadTsBytes(TsTables& t, const uint8_t* data, size_t length) {
  size_t i = 0;
  // With 400 aligned bytes, two packets are read and 376 is returned; the caller must present the
  // last 24 again with what follows.
  while (i + kTsPacketSize <= length) {
    if (data[i] != 0x47) {
      ++i;
      continue;
    }
    ReadTsPacket(t, data + i);
    i += kTsPacketSize;
  }
  return i;
}

bool TablesSettled(const TsTables& t) {
  if (t.pat_version < 0) return false;
  for (int k = 0; k <= t.pat_last_section; ++k)
    if (!t.pat_sections.test(static_cast<size_t>(k))) return false;
  for (const TsProgram& p : t.programs) {
    if (p.pmt_version < 0) return false;
    for (const TsStream& s : p.streams) {
      if (t.probe[static_cast<size_t>(s.pid)] != 0) return false;  // its content may still say MPEG-1
      // Programs are in ascending order, so later maps need not be awaited once one has MPEG-2
      // video.
      if (KindOf(t, s) == PidKind::Mpeg2Video) return true;
    }
  }
  return true;
}

// Also true when no program is known, so it does not show by itself that the association table has
// arrived.
bool VideoChecked(const TsTables& t) {
  for (const TsProgram& p : t.programs) {
    if (p.pmt_version < 0) return false;  // its map is still to come
    for (const TsStream& s : p.streams) {
      if (KindOf(t, s) != PidKind::Mpeg2Video) continue;
      if (t.content[static_cast<size_t>(s.pid)] == PidKind::Mpeg2Video) return true;
      if (t.probe[static_cast<size_t>(s.pid)] != 0) return false;
    }
  }
  return true;
}

PidSuggestion SuggestPids(const TsTables& t) {
  PidSuggestion r;
  // A program whose MPEG-2 video has shown its sequence header comes first; the
  // map's word alone counts only when no program's has.
  auto shown = [&](const TsStream& s) { return t.content[static_cast<size_t>(s.pid)] == PidKind::Mpeg2Video; };
  const bool any_shown = std::any_of(t.programs.begin(), t.programs.end(), [&](const TsProgram& p) {
    return std::any_of(p.streams.begin(), p.streams.end(), shown);
  });
  for (const TsProgram& p : t.programs) {
    auto video = std::find_if(p.streams.begin(), p.streams.end(), [&](const TsStream& s) {
      return KindOf(t, s) == PidKind::Mpeg2Video && (!any_shown || shown(s));
    });
    if (video == p.streams.end()) continue;
    r.found = true;
    r.program_number = p.program_number;
    r.video_pid = video->pid;
    // AC-3 or MPEG audio is preferred over an earlier AAC stream: AAC on 0x101 and AC-3 on 0x102
    // gives 0x102.
    auto audio = std::find_if(p.streams.begin(), p.streams.end(), [](const TsStream& s) {
      return s.kind == PidKind::Ac3Audio || s.kind == PidKind::MpegAudio;
    });
    if (audio == p.streams.end())
      audio = std::find_if(p.streams.begin(), p.streams.end(), [](const TsStream& s) { return IsAudio(s.kind); });
    if (audio != p.streams.end()) r.audio_pid = audio->pid;
    return r;
  }
  return r;
}

namespace {

// Kinds of every PID at once (the first program map that names a PID decides).
std::vector<PidKind> KindsOfPids(const TsTables& t) {
  std::vector<PidKind> kinds(kPidCount, PidKind::Other);
  std::vector<bool> named(kPidCount, false);
  for (const TsProgram& p : t.programs)
    for (const TsStream& s : p.streams)
      if (!named[static_cast<size_t>(s.pid)]) {
        named[static_cast<size_t>(s.pid)] = true;
        kinds[static_cast<size_t>(s.pid)] = KindOf(t, s);
      }
  // Applies only to PIDs that no map names, so a named stream keeps its own kind.
  for (int pid = 0; pid < kPidCount; ++pid)
    if (!named[static_cast<size_t>(pid)] && (pid <= 0x1F || pid == 0x1FFB || IsTablePid(t, pid)))
      kinds[static_cast<size_t>(pid)] = PidKind::Tables;
  return kinds;
}

}  // namespace

// Builds the kinds of all PIDs for one answer; DescribePids builds them once and reuses them.
PidKind KindOfPid(const TsTables& t, int pid) { return KindsOfPids(t)[static_cast<size_t>(pid) & 0x1FFF]; }

void NoteVideoContent(TsTables& t, int pid, bool mpeg2) {
  const size_t k = static_cast<size_t>(pid) & 0x1FFF;
  t.content[k] = mpeg2 ? PidKind::Mpeg2Video : PidKind::Mpeg1Video;
  // Ends the sampling, so this finding is not replaced by a later probe.
  t.probe[k] = 0;
}

std::string DescribePids(const TsTables& t) {
  std::string out;
  const std::vector<PidKind> kinds = KindsOfPids(t);
  std::vector<bool> listed(kPidCount, false);
  char line[96];
  auto put = [&](int pid) {
    const size_t i = static_cast<size_t>(pid);
    // A PID shared by programs is listed under the first one only, and a PID with no packets is
    // left out.
    if (listed[i] || t.packets[i] == 0) return;
    listed[i] = true;
    std::snprintf(line, sizeof line, "pid: %X %lld %s\n", pid, static_cast<long long>(t.packets[i]),
                  PidKindName(kinds[i]));
    out += line;
  };
  for (const TsProgram& p : t.programs) {
    std::snprintf(line, sizeof line, "program: %d\n", p.program_number);
    out += line;
    put(p.pmt_pid);
    for (const TsStream& s : p.streams) put(s.pid);
    // Often the video PID, in which case it is already listed and adds no line.
    if (p.pcr_pid != 0x1FFF) put(p.pcr_pid);
  }
  for (int pid = 0; pid < kPidCount; ++pid) put(pid);
  const PidSuggestion s = SuggestPids(t);
  if (s.found) {
    std::snprintf(line, sizeof line, "suggest: MPEG2_Transport_PID=%X,%X\n", s.video_pid, s.audio_pid);
    out += line;
  }
  return out;
}

std::string NoVideoMessage(const TsTables& t, int video_pid) {
  char text[64];
  std::snprintf(text, sizeof text, "No video on PID %X; ", video_pid);
  std::string m = text;
  std::string list;
  for (const TsProgram& p : t.programs)
    for (const TsStream& s : p.streams) {
      if (KindOf(t, s) != PidKind::Mpeg2Video) continue;
      std::snprintf(text, sizeof text, "%sPID %X (program %d)", list.empty() ? "" : ", ", s.pid, p.program_number);
      list += text;
    }
  if (list.empty()) return m + "the program tables of this stream name no MPEG-2 video";
  return m + "this stream carries MPEG-2 video on " + list;
}

std::vector<TsProgramChoice> ProgramChoices(const TsTables& t) {
  std::vector<TsProgramChoice> choices;
  for (const TsProgram& p : t.programs) {
    // Takes the first video that KindOf calls MPEG-2, without the preference SuggestPids gives to
    // video whose header has been seen.
    auto video = std::find_if(p.streams.begin(), p.streams.end(),
                              [&](const TsStream& s) { return KindOf(t, s) == PidKind::Mpeg2Video; });
    if (video == p.streams.end()) continue;
    TsProgramChoice c;
    c.program_number = p.program_number;
    c.video_pid = video->pid;
    for (const TsStream& s : p.streams) {
      if (!IsAudio(s.kind)) continue;
      const char* format = s.kind == PidKind::Ac3Audio ? "AC-3" : s.kind == PidKind::MpegAudio ? "MPEG audio"
                           : s.kind == PidKind::AacAudio ? "AAC" : "audio";
      char text[64];
      std::snprintf(text, sizeof text, "PID %X (%s%s%s)", s.pid, format, s.language.empty() ? "" : ", ",
                    s.language.c_str());
      c.audio.push_back(text);
      const bool takes = s.kind == PidKind::Ac3Audio || s.kind == PidKind::MpegAudio;
      // 0x1FFF serves as "not chosen yet"; ReadProgramMap never stores it as a stream PID.
      if (c.audio_pid == 0x1FFF && takes) c.audio_pid = s.pid;
    }
    if (c.audio_pid == 0x1FFF)  // no AC-3 or MPEG audio: the first audio, as SuggestPids takes it
      for (const TsStream& s : p.streams)
        if (IsAudio(s.kind)) {
          c.audio_pid = s.pid;
          break;
        }
    choices.push_back(std::move(c));
  }
  return choices;
}

// A map that names the PID without a language does not end the search; a later program may supply
// one.
std::string PidLanguage(const TsTables& t, int pid) {
  for (const TsProgram& p : t.programs)
    for (const TsStream& st : p.streams)
      if (st.pid == pid && !st.language.empty()) return st.language;
  return {};
}

}  // namespace tessaly
