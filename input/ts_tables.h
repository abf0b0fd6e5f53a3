// The program tables of a transport stream: the program association and program
// map sections, gathered across packets and checked by their CRC-32. They are read
// for reporting and for suggesting PIDs only; the demultiplexer keeps reading the
// two PIDs it is given.
//
// Every form of damage (a bad CRC, a section longer than the packets that carry
// it, a pointer field past its packet, a map naming a table PID as a stream, more
// programs than are kept) makes the report say less; nothing is read outside the
// bytes handed in.
#pragma once
#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tessaly {

constexpr int kPidCount = 8192;
constexpr int kTsPacketSize = 188;

// What a PID carries, from the stream_type and descriptors of a program map.
enum class PidKind : uint8_t {
  Other,
  Mpeg2Video,
  Mpeg1Video,
  H264Video,
  Ac3Audio,
  MpegAudio,
  AacAudio,
  Teletext,
  Subtitles,
  Tables,
};

// "mpeg2-video", "ac3-audio", ... as `info` prints them.
const char* PidKindName(PidKind kind);

struct TsTables;
// The language of a PID from the maps read so far ("" when none names one).
std::string PidLanguage(const TsTables& t, int pid);

struct TsStream {
  int pid = 0;
  int stream_type = 0;
  PidKind kind = PidKind::Other;
  std::string language;  // the first ISO 639 language descriptor's code (three letters), or empty
};


struct TsProgram {
  int program_number = 0;
  int pmt_pid = 0;
  int pmt_version = -1;  // -1 until its map has been read
  int pcr_pid = 0x1FFF;
  std::vector<TsStream> streams;  // in the order of the map
};

// A section being gathered from the packets of one PID.
struct TsSectionAssembly {
  std::vector<uint8_t> bytes;
  int need = 3;  // the three header bytes, then the whole section
  bool have_length = false;
  bool active = false;
};

struct TsTables {
  TsTables();

  std::vector<int64_t> packets;  // per PID: packets seen
  // Per PID: index into `assembly` for the PIDs that carry tables, else -1. (A
  // deque: reading a section may add assemblies while another is in use.)
  std::vector<int16_t> slot;
  std::deque<TsSectionAssembly> assembly;
  // Video that a map types 0x01 or 0x02 (ffmpeg writes MPEG-1 video as 0x02): per
  // PID the PES starts still to look at for a sequence header, and what the
  // content showed (MPEG-2 with a sequence extension after it, MPEG-1 without).
  std::vector<uint8_t> probe;
  std::vector<PidKind> content;
  std::vector<TsProgram> programs;  // by ascending program_number
  int network_pid = -1;
  // Association sections of the current version seen, and the last section number.
  int pat_version = -1;
  int pat_last_section = 0;
  std::bitset<256> pat_sections;
  int64_t bad_sections = 0;  // CRC failures and malformed sections, dropped
};

constexpr int kMaxPrograms = 1024;

void ResetTsTables(TsTables& t);

inline bool IsTablePid(const TsTables& t, int pid) { return t.slot[static_cast<unsigned>(pid) & 0x1FFF] >= 0; }
// The PID's payload is wanted: it carries tables, or video whose kind is not known.
inline bool WantsPayload(const TsTables& t, int pid) {
  const unsigned i = static_cast<unsigned>(pid) & 0x1FFF;
  return t.slot[i] >= 0 || t.probe[i] != 0;
}

// The payload of one packet (after any adaptation field) of a PID that WantsPayload.
void ReadTablePayload(TsTables& t, int pid, bool unit_start, const uint8_t* payload, int length);

// One whole 188-byte packet starting with its sync byte: counted, and read when it
// carries tables. A packet flagged with transport_error_indicator is not counted.
void ReadTsPacket(TsTables& t, const uint8_t* packet);

// Walks a run of transport stream bytes: at each 0x47 one packet, otherwise the
// next byte. Returns the bytes consumed (a packet cut by the end is left over).
size_t ReadTsBytes(TsTables& t, const uint8_t* data, size_t length);

// True once the association table is complete and the maps of the programs up to
// the first one with MPEG-2 video (or of all of them) have been read: reading on
// would not change the suggestion.
bool TablesSettled(const TsTables& t);

// True once the first program whose MPEG-2 video has shown a sequence header with
// its extension is known, with no program before it still being looked at (every
// such program before it has run out of PES starts to look at without one).
bool VideoChecked(const TsTables& t);

struct PidSuggestion {
  bool found = false;  // a program with MPEG-2 video
  int program_number = 0;
  int video_pid = 0;
  int audio_pid = 0x1FFF;  // the program's first AC-3 or MPEG audio (else its first audio); the null PID when none
};

// The first program (by program number) that carries MPEG-2 video: of those whose
// video PID has shown an MPEG-2 sequence header, when any has; else as the maps
// type it.
PidSuggestion SuggestPids(const TsTables& t);

// Kind of a PID: from the first program map that names it (for video, from the
// content when it has been seen); PID 0, the program map
// PIDs, the network PID and the reserved PIDs 0x01..0x1F and 0x1FFB are tables.
PidKind KindOfPid(const TsTables& t, int pid);

// What a run's decoder found on the PID it read as video.
void NoteVideoContent(TsTables& t, int pid, bool mpeg2);

// The `info` lines: "program: N" before the PIDs of each program, one
// "pid: %X %d %s" per PID seen (the PIDs of no program last, in PID order), and
// "suggest: MPEG2_Transport_PID=V,A" when a program has MPEG-2 video.
std::string DescribePids(const TsTables& t);

// "No video on PID 11; this stream carries MPEG-2 video on PID 200 (program 1), ..."
std::string NoVideoMessage(const TsTables& t, int video_pid);

// A programme a user may choose when the PIDs given carry no video: its MPEG-2
// video, the audio SuggestPids would take with it, and every audio PID as
// "PID 101 (AC-3, eng)".
struct TsProgramChoice {
  int program_number = 0;
  int video_pid = 0;
  int audio_pid = 0x1FFF;
  std::vector<std::string> audio;
};
// The programmes with MPEG-2 video, by program number.
std::vector<TsProgramChoice> ProgramChoices(const TsTables& t);

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial value all ones, no reflection).
uint32_t Crc32Mpeg(const uint8_t* data, size_t length);

}  // namespace tessaly
