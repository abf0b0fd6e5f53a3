// Picture decoding: frame store rotation, the project and pre-scale modes, and the
// hand-off of each frame to frame output in display order.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/aligned.h"

namespace tessaly {

struct Engine;
struct SliceWork;

// What the decoder tells frame output about each frame it hands over.
struct PictureInfo {
  int32_t picture_coding_type = 0;
  int32_t file = 0;          // file index of the most recent I picture
  int32_t sector_low = 0;    // its sector, low and high word
  int32_t sector_high = 0;
  int32_t progressive_frame = 0;
  int32_t field_flags = 0;   // top_field_first * 2 + repeat_first_field
  // Frames since 0:00:00:00 by its group's time code plus its temporal reference
  // (-1 before any group of pictures header).
  int64_t time_code_frame = -1;

  int64_t sector() const {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sector_high)) << 32) |
                                static_cast<uint32_t>(sector_low));
  }
  void set_sector(int64_t s) {
    sector_low = static_cast<int32_t>(static_cast<uint32_t>(s));
    sector_high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s) >> 32));
  }
};

// Three planes of one frame, addressed by a set of three plane pointers.
using FramePlanes = uint8_t* [3];

struct FrameStores {
  AlignedBuffer planes[3][3];   // [frame][plane]: backward, forward, auxiliary
  uint8_t* forward[3] = {};
  uint8_t* backward[3] = {};
  uint8_t* auxiliary[3] = {};
  uint8_t* current[3] = {};
  // Conversion and display buffers of frame output.
  AlignedBuffer conversion[10];

  int mb_columns = 0;
  int mb_rows = 0;
  int coded_width = 0;
  int coded_height = 0;
  int chroma_width = 0;
  int chroma_height = 0;
  int blocks_per_macroblock = 0;
  int chroma_format = 1;  // the one the stores were made for: 1 4:2:0, 2 4:2:2, 3 4:4:4

  bool allocated() const { return static_cast<bool>(planes[0][0]); }
  void Release();
};

struct DecoderState {
  int second_field = 0;
  int frame_counter = 0;
  PictureInfo newer;   // most recent I or P picture
  PictureInfo older;   // the one before it
  int macroblock_limit = 0;
  // The reference frame decoded last, held for display until the next one is
  // complete: whether there is one that has not been output, whether decoding it
  // met an error, and its info (a field pair's: its first field's).
  bool held = false;
  bool held_damaged = false;
  PictureInfo held_info;
  // A reference frame begun and not yet complete (the first field of a pair, or a
  // picture the end of the sources cut short), with the same two values.
  bool reference_open = false;
  bool open_damaged = false;
  PictureInfo open_info;
  bool flushing = false;  // the held frame is being output at the end of the run
  // Whether the selected inverse DCT leaves an all-zero block zero (checked once
  // per iDCT_Algorithm): uncoded blocks of predicted macroblocks are then skipped.
  int zero_checked_algorithm = -1;
  bool idct_skips_zero = false;
  std::shared_ptr<SliceWork> slice_work;  // the slice threads' buffers
};

// After the first sequence header of a source list.
void InitDecoderGeometry(Engine& e);

// Decodes the picture whose header was just read and hands frames to frame
// output. May end the run (EndRun unwinds): a picture size it cannot decode, the
// one frame of a preview, and whatever WriteFrame ends.
void DecodePicture(Engine& e);

// At the end of the range or of the sources (a FullRange run): the reference frame
// held for display goes to frame output (a project gets its value), unless it
// could not be decoded whole.
void OutputHeldPicture(Engine& e);

}  // namespace tessaly
