// Block coefficients: the intra DC with its prediction, run/level decoding of the
// DCT coefficient tables zero and one, the MPEG-2 escape, the inverse scan and the
// inverse quantisation (not saturated, no mismatch control).
#pragma once
#include <cstdint>

#include "video/syntax_codes.h"

namespace tessaly {

struct Bitstream;

// What a block decoder needs of the picture: the quantiser matrices to use, the
// scan and the table choice. Set once per picture (and scale per macroblock).
struct BlockContext {
  Bitstream* bs = nullptr;
  const uint8_t* scan = nullptr;            // scan position -> raster position
  const uint8_t* intra_matrix[2] = {};       // [chroma]
  const uint8_t* non_intra_matrix[2] = {};
  int quantiser_scale = 0;
  int intra_dc_shift = 3;                    // 3 - intra_dc_precision
  int intra_vlc_format = 0;
  int dc_predictor[3] = {};                  // luma, Cb, Cr
  int chroma_420 = 1;                        // 4:2:0 uses the luma matrices for chroma
  int end_code = 0;                          // 1 on an invalid code or a run past the block
};

// Component of block b: 0, 1, 2, 3 luma, then Cb, Cr alternating.
inline int BlockComponent(int b) { return b < 4 ? 0 : 1 + (b & 1); }

// The block must be cleared beforehand. On an invalid code the end code becomes 1
// and the call returns at once.
void DecodeIntraBlock(BlockContext& c, int b, int16_t* block);
void DecodeNonIntraBlock(BlockContext& c, int b, int16_t* block);
// The coded blocks of a macroblock: block b (0..count-1) when bit count-1-b of
// pattern is set, each as above. Stops at the first invalid code.
void DecodeBlocks(BlockContext& c, bool intra, int pattern, int count, int16_t (*blocks)[64]);

}  // namespace tessaly
