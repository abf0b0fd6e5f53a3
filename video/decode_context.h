// What the slice decoder and the prediction need of one picture, gathered once per
// picture so the macroblock loop touches no other state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/coefficients.h"
#include "video/idct/idct.h"
#include "video/macroblock.h"
#include "video/mc/motion_comp.h"

namespace tessaly {

struct Bitstream;

struct PictureContext {
  Bitstream* bs = nullptr;
  // Frame stores: plane pointers and the bytes allocated behind each plane base.
  uint8_t* fwd[3] = {};
  uint8_t* bwd[3] = {};
  uint8_t* cur[3] = {};
  size_t plane_bytes[3] = {};
  int W = 0;             // luma line pitch
  int field_lines = 0;   // luma lines of one field of the coded frame
  int vertical_size = 0;
  int CW = 0;            // chroma line pitch
  int chroma_format = 1;
  int mb_columns = 0;
  int macroblock_limit = 0;
  int blocks = 6;        // per macroblock

  int picture_structure = 3;
  int picture_coding_type = 1;
  int top_field_first = 0;
  int frame_pred_frame_dct = 0;
  int concealment_motion_vectors = 0;
  int q_scale_type = 0;
  int second_field = 0;
  int r_size[2][2] = {};  // f_code - 1

  const McKernels* mc = nullptr;
  IdctFn idct = nullptr;
  // The transform with the clamped store (intra) or addition (predicted), which
  // also clears the block.
  IdctPutFn idct_put = nullptr;
  IdctAddFn idct_add = nullptr;
  bool idct_skips_zero = false;  // the transform maps an all-zero block to zeros

  BlockContext blk;
  int end_code = 0;
  bool reads_current = false;  // a prediction read lines of the current field (NoteSameFrameRead)
};

// Writes the motion-compensated prediction of the macroblock at (bx, by) into the
// current frame. A motion type that does not fit the picture sets end code 5.
void FormPredictions(PictureContext& c, const MotionState& m, int bx, int by);

// Where block b of the macroblock at (bx, by) lands in the current frame, and the
// distance between its rows.
uint8_t* BlockDestination(const PictureContext& c, int b, int bx, int by, int dct_type, ptrdiff_t* pitch);

}  // namespace tessaly
