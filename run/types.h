// Types shared by every subsystem.
#pragma once
#include <cstdint>

namespace tessaly {

enum StreamType : int { kElementary = 0, kProgram = 1, kTransport = 2 };

enum RunMode : int {
  kStepBack = -1,
  kFirstPicture = 0,
  kStepForward = 1,
  kSeek = 2,
  kFullRange = 3,
};

// End codes: 1..49 picture-decoding errors (decoding continues), above 49 the run ends.
enum EndCode : int {
  kNoError = 0,
  kEndOfRange = 97,
  kEndOfSources = 98,
  kStopRequested = 99,
};

struct PictureInfo {
  int32_t picture_coding_type = 0;
  int32_t file = 0;          // file index of the most recent I picture
  int32_t sector_low = 0;    // its sector, low and high word
  int32_t sector_high = 0;
  int32_t progressive_frame = 0;
  int32_t field_flags = 0;   // top_field_first * 2 + repeat_first_field

  int64_t sector() const {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sector_high)) << 32) |
                                static_cast<uint32_t>(sector_low));
  }
  void set_sector(int64_t s) {
    sector_low = static_cast<int32_t>(static_cast<uint32_t>(s));
    sector_high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s) >> 32));
  }
};

struct StreamPosition {
  int file = 0;
  int64_t offset = 0;
};

}  // namespace tessaly
