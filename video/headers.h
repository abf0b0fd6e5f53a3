// Sequence, group-of-pictures and picture headers of MPEG-2 video.
#pragma once
#include <cstdint>

#include "video/syntax_codes.h"

namespace tessaly {

struct Engine;
struct Bitstream;

struct SequenceState {
  int horizontal_size = 0;
  int vertical_size = 0;
  int aspect_ratio_information = 0;
  int frame_rate_code = 0;
  float frame_rate = 0.0f;
  // The last group of pictures header's time code in frames (-1: none yet).
  int64_t gop_time_code_frame = -1;
  int progressive_sequence = 0;
  int chroma_format = 0;
  // The sequence display extension's colour description (0 when none was read).
  int colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  uint8_t intra_quantiser_matrix[64] = {};
  uint8_t non_intra_quantiser_matrix[64] = {};
  uint8_t chroma_intra_quantiser_matrix[64] = {};
  uint8_t chroma_non_intra_quantiser_matrix[64] = {};
};

struct PictureState {
  int picture_coding_type = 0;
  int temporal_reference = 0;
  int f_code[2][2] = {};
  int intra_dc_precision = 0;
  int picture_structure = 0;
  int top_field_first = 0;
  int frame_pred_frame_dct = 0;
  int concealment_motion_vectors = 0;
  int q_scale_type = 0;
  int intra_vlc_format = 0;
  int alternate_scan = 0;
  int repeat_first_field = 0;
  int progressive_frame = 0;
  int quantiser_scale = 0;   // current quantiser scale (slice header, macroblocks)
};

// Zigzag (scan 0) and alternate (scan 1) orders: scan position -> raster position.
extern const uint8_t kScanTable[2][64];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order
extern const uint8_t kNonLinearQuantiserScale[32];
extern const double kFrameRateTable[16];

// Reads start codes up to the next picture header and its extensions. Ends the
// run (EndRun unwinds) at the end of the range or of the sources.
void GetHeader(Engine& e);
void ParseSequenceHeader(Engine& e);
void ParseExtensionsAndUserData(Engine& e);
// After a slice start code: returns the vertical position extension (pictures
// over 2800 lines) and sets the slice's quantiser scale.
int ParseSliceHeader(Bitstream& bs, int vertical_size, int q_scale_type, int* quantiser_scale);

// The sequence frame rate as a ratio: the rate codes' exact values, or the rate
// with its extension to three decimals.
void FrameRateRatio(const SequenceState& s, int* num, int* den);

}  // namespace tessaly
