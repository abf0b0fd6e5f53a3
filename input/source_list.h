// The source files, read as one continuous stream of 2048-byte sectors.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tessaly {

// A byte position in the source list: file index and offset in that file.
struct StreamPosition {
  int file = 0;
  int64_t offset = 0;
};

struct Engine;

constexpr int kSectorSize = 2048;
constexpr int kMaxSources = 256;

struct SourceList {
  std::vector<std::string> names;   // full path as opened
  std::vector<InputFile> files;     // read-only handles
  std::vector<int64_t> sizes;       // taken when the list is rebuilt
  int64_t total_size = 0;

  int count() const { return static_cast<int>(files.size()); }
};

// The sector being consumed and the positions within it. Positions are indices
// into `buffer`; the packet end may lie beyond the buffer end (kSectorSize).
constexpr int kSectorHistory = 16;

struct Bitstream;

struct SectorReader {
  // The sector: a view into the file's read-ahead window when the whole sector
  // comes from one file, otherwise `storage`. Either way the last kSectorHistory
  // bytes of the previous sector sit just before it, so that a consumer that has
  // read a few bytes across a refill can give them back (the read pointer may then
  // be slightly negative).
  const uint8_t* buffer = storage + kSectorHistory;
  alignas(64) uint8_t storage[kSectorHistory + kSectorSize + 64] = {};
  // Trailing bytes of the current sector that are the file's bytes just before
  // its position (whole sectors from one file: all of them).
  int contiguous_tail = 0;
  int64_t read_ptr = kSectorSize;
  int64_t packet_end = kSectorSize;
  int32_t bytes_read = 0;
  int32_t current_file = 0;
  int64_t current_file_base = 0;
  uint32_t video_byte_count = 0;
  // Sectors read since the last picture header (or the last positioning). Past a
  // megabyte of them every sector looks at the stop request: the run loop sees it
  // only between pictures, and a stretch without start codes can be gigabytes.
  int32_t sectors_without_picture = 0;

  // While the decoder gathers a picture's bytes ahead of decoding them: a read
  // that would end the run (past the zeros after the end of the sources, a stop
  // request) throws ReadAheadEnds instead, before anything changes, so that the
  // run ends where decoding would have met it.
  bool read_ahead = false;
  // A reader over bytes in memory (its Bitstream has no engine): `buffer` moves on
  // sector by sector; past the last byte it takes bytes from `spill`'s reader, or
  // gives zeros and sets `overrun`.
  Bitstream* spill = nullptr;
  int64_t spilled = 0;
  bool overrun = false;
  // The end of the sources. The last file's short last sector is delivered with
  // zeros after its bytes; once the files are exhausted the bit reader gets one
  // sector of zeros (its look-ahead completes the last picture) before the run ends.
  bool feeding_video = false;    // a read on behalf of the bit reader
  bool padding_given = false;    // the bit reader has had its zeros
};

struct ReadAheadEnds {};

// Thrown by a read on behalf of the bit reader that finds the sources exhausted;
// the bit reader catches it and goes on with its zeros.
struct SourcesExhausted {};

// The end offset of a range that reads the last source to its last byte.
constexpr int64_t kToTheEnd = INT64_MAX;

constexpr int32_t kStopCheckSectors = 512;

// Closes every source, last first, and empties the list.
void CloseSources(SourceList& list);

// Appends a source. Fails (false, `error` set) when the file cannot be opened or the
// list already holds kMaxSources files.
bool AddSource(SourceList& list, const std::string& name, std::string* error = nullptr);

// AddSource for a name read from a project or session file at `beside`: a relative
// name is looked up in that file's folder first, then as it is (the current
// folder). The name kept is the one that opened.
bool AddSourceBeside(SourceList& list, const std::string& name, const std::string& beside,
                     std::string* error = nullptr);

// Closes and removes entry `index` (nothing when there is none).
void RemoveSource(SourceList& list, int index);
// After the list has changed: sizes and total size, stream type back to elementary,
// the run range and marks zeroed, no DVD title, display on.
void RebuildSourceList(Engine& e);

void PositionReader(Engine& e, int file, int64_t offset);

// The sources are exhausted: ends the run (EndRun unwinds) after the picture held
// for display has been output. A transport stream whose video PID carried no video
// ends with the message that names the video it holds.
[[noreturn]] void EndAtEndOfSources(Engine& e);

// End offset of a range whose Location ends at `sector` of `file`: one that ends at
// the last whole sector of the last source reads it to its last byte.
int64_t RangeEndOffset(const SourceList& list, int file, int64_t sector);

// Next sector for the bit reader of an elementary stream. Both end the run
// (EndRun unwinds) at the end of the sources or on a read error.
void FillBuffer(Engine& e);
// Next sector for consumers that walk a program or transport stream: the read
// pointer and the packet end move back by one sector.
void RefillInPacket(Engine& e);

// Offset just after the last byte read from a file.
int64_t FilePosition(const Engine& e, int file);

// Device and inode of every source: outputs are never one of them.
std::vector<FileIdentity> SourceIdentities(const SourceList& list);

// a + b for sizes and positions, held at the largest value instead of overflowing.
inline int64_t AddSizes(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// The trackbar's values, 0..kTrackbarRange, span the whole source list; the
// marks and a seek are kept in these units.
constexpr int kTrackbarRange = 500;

// The trackbar value of an absolute position: position x kTrackbarRange / total,
// truncated, without overflow.
inline int TrackbarValue(int64_t absolute, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(static_cast<__int128>(absolute) * kTrackbarRange / total);
}

// The absolute position of a trackbar value: value x total / kTrackbarRange,
// truncated, without overflow.
inline int64_t TrackbarPosition(int value, int64_t total) {
  return static_cast<int64_t>(static_cast<__int128>(value) * total / kTrackbarRange);
}

// Sum of the sizes of the files before `file`.
int64_t FileBase(const SourceList& list, int file);

// Absolute position back to (file, offset): a position equal to a file's size stays
// at the end of that file.
void AbsoluteToStreamPosition(const SourceList& list, int64_t absolute, int* file, int64_t* offset);

// Reads one byte of a program or transport stream, refilling as needed.
inline uint8_t ReadPacketByte(Engine& e, SectorReader& r) {
  while (r.read_ptr >= kSectorSize) RefillInPacket(e);
  return r.buffer[r.read_ptr++];
}

// Steps over n bytes of a program or transport stream by pointer arithmetic; the
// next read refills as far as needed. Negative counts step over nothing.
inline void SkipPacketBytes(SectorReader& r, int64_t n) {
  if (n > 0) r.read_ptr += n;
}

}  // namespace tessaly
