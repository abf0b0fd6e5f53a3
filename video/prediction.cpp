// Which reference field or frame predicts which lines with which vector, for every
// picture structure and motion type, and where each block of the residual lands.
#include <algorithm>

#include "video/decode_context.h"
#include "video/motion_vectors.h"

namespace tessaly {
namespace {

// One rectangle in all three planes. src, dst: three-pointer sets; sfield, dfield:
// field of the source and destination (offset by half the row step); lx: distance
// to the line used for vertical interpolation; lx2: row step; w, h: luma size;
// x, y: luma position in lines of the addressed field or frame; dx, dy: vector in
// half samples.
inline void PredictPlane(const McKernels& mc, size_t plane_bytes, uint8_t* dst, const uint8_t* src, int sfield,
                         int dfield, int lx, int lx2, int w, int h, int x, int y, int dx, int dy, int average) {
  const int xh = dx & 1, yh = dy & 1;
  ptrdiff_t from = (sfield ? lx2 / 2 : 0) + ptrdiff_t(lx) * (y + (dy >> 1)) + x + (dx >> 1);
  const ptrdiff_t to = (dfield ? lx2 / 2 : 0) + ptrdiff_t(lx) * y + x;
  // Vectors of a corrupt stream may point anywhere: keep every byte the kernel
  // reads inside the reference plane's buffer.
  const ptrdiff_t extent = ptrdiff_t(h - 1) * lx2 + w + xh + (yh ? lx : 0);
  const ptrdiff_t room = static_cast<ptrdiff_t>(plane_bytes) - extent;
  if (from < 0 || from > room) [[unlikely]]
    from = std::clamp<ptrdiff_t>(from, 0, room < 0 ? 0 : room);
  mc.predict[average][xh][yh][w == 16](dst + to, src + from, lx, lx2, h);
}

// Inlined into each caller, so that the sizes and steps it passes become constants.
[[gnu::always_inline]] inline void FormPrediction(const PictureContext& c, uint8_t* const* src, int sfield,
                                                  uint8_t* const* dst, int dfield, int lx, int lx2, int w, int h,
                                                  int x, int y, int dx, int dy, int average) {
  const McKernels& mc = *c.mc;
  PredictPlane(mc, c.plane_bytes[0], dst[0], src[0], sfield, dfield, lx, lx2, w, h, x, y, dx, dy, average);
  if (c.chroma_format != kChroma444) {
    lx >>= 1, lx2 >>= 1, w >>= 1, x >>= 1;
    dx /= 2;
  }
  if (c.chroma_format == kChroma420) {
    h >>= 1, y >>= 1;
    dy /= 2;
  }
  PredictPlane(mc, c.plane_bytes[1], dst[1], src[1], sfield, dfield, lx, lx2, w, h, x, y, dx, dy, average);
  PredictPlane(mc, c.plane_bytes[2], dst[2], src[2], sfield, dfield, lx, lx2, w, h, x, y, dx, dy, average);
}

// The second field of a P frame predicts from the first field, in the frame store
// it is decoded into. A vector of a damaged stream that reaches past that field's
// edges reads lines this picture writes (the clamp above keeps it inside the
// buffer): the slice threads then decode the picture in order.
inline void NoteSameFrameRead(PictureContext& c, int bx, int y, int dx, int dy, int h) {
  const int x = bx + (dx >> 1), top = y + (dy >> 1);
  if (x < 0 || x + 18 > c.W || top < 0 || top + h + 2 > c.field_lines) c.reads_current = true;
}

void FramePictureForward(PictureContext& c, const MotionState& m, int bx, int by) {
  const int W = c.W;
  if (m.motion_type == kMotionFrame || !(m.macroblock_type & kMbForward)) {
    // The frame prediction: its two interleaved 16 x 8 halves (top field lines
    // and bottom field lines, same vector) in one 16 x 16 pass.
    FormPrediction(c, c.fwd, 0, c.cur, 0, W, W, 16, 16, bx, by, m.PMV[0][0][0], m.PMV[0][0][1], 0);
  } else if (m.motion_type == kMotionField) {
    FormPrediction(c, c.fwd, m.motion_vertical_field_select[0][0], c.cur, 0, 2 * W, 2 * W, 16, 8, bx, by >> 1,
                   m.PMV[0][0][0], m.PMV[0][0][1] >> 1, 0);
    FormPrediction(c, c.fwd, m.motion_vertical_field_select[1][0], c.cur, 1, 2 * W, 2 * W, 16, 8, bx, by >> 1,
                   m.PMV[1][0][0], m.PMV[1][0][1] >> 1, 0);
  } else if (m.motion_type == kMotionDualPrime) {
    int DMV[2][2];
    const int mvx = m.PMV[0][0][0], mvy = m.PMV[0][0][1] >> 1;
    DualPrimeArithmetic(DMV, m.dmvector, mvx, mvy, c.picture_structure, c.top_field_first);
    FormPrediction(c, c.fwd, 0, c.cur, 0, 2 * W, 2 * W, 16, 8, bx, by >> 1, mvx, mvy, 0);
    FormPrediction(c, c.fwd, 1, c.cur, 0, 2 * W, 2 * W, 16, 8, bx, by >> 1, DMV[0][0], DMV[0][1], 1);
    FormPrediction(c, c.fwd, 1, c.cur, 1, 2 * W, 2 * W, 16, 8, bx, by >> 1, mvx, mvy, 0);
    FormPrediction(c, c.fwd, 0, c.cur, 1, 2 * W, 2 * W, 16, 8, bx, by >> 1, DMV[1][0], DMV[1][1], 1);
  } else {
    c.end_code = kBadMotionType;
  }
}

void FramePictureBackward(PictureContext& c, const MotionState& m, int bx, int by, int average) {
  const int W = c.W;
  if (m.motion_type == kMotionFrame) {
    FormPrediction(c, c.bwd, 0, c.cur, 0, W, W, 16, 16, bx, by, m.PMV[0][1][0], m.PMV[0][1][1], average);
  } else {
    FormPrediction(c, c.bwd, m.motion_vertical_field_select[0][1], c.cur, 0, 2 * W, 2 * W, 16, 8, bx, by >> 1,
                   m.PMV[0][1][0], m.PMV[0][1][1] >> 1, average);
    FormPrediction(c, c.bwd, m.motion_vertical_field_select[1][1], c.cur, 1, 2 * W, 2 * W, 16, 8, bx, by >> 1,
                   m.PMV[1][1][0], m.PMV[1][1][1] >> 1, average);
  }
}

void FieldPictureForward(PictureContext& c, const MotionState& m, int bx, int by) {
  const int W2 = 2 * c.W;
  const int current_field = c.picture_structure == kBottomField;
  // The opposite field of the same frame, in the second field of a P frame, was
  // decoded into the backward reference store.
  auto ref = [&](int f, int y, int dx, int dy, int h) -> uint8_t* const* {
    if (c.picture_coding_type != kPPicture || !c.second_field || f == current_field) return c.fwd;
    NoteSameFrameRead(c, bx, y, dx, dy, h);
    return c.bwd;
  };
  const auto& sel = m.motion_vertical_field_select;
  if (m.motion_type == kMotionField || !(m.macroblock_type & kMbForward)) {
    FormPrediction(c, ref(sel[0][0], by, m.PMV[0][0][0], m.PMV[0][0][1], 16), sel[0][0], c.cur, 0, W2, W2, 16, 16, bx,
                   by, m.PMV[0][0][0], m.PMV[0][0][1], 0);
  } else if (m.motion_type == kMotion16x8) {
    FormPrediction(c, ref(sel[0][0], by, m.PMV[0][0][0], m.PMV[0][0][1], 8), sel[0][0], c.cur, 0, W2, W2, 16, 8, bx,
                   by, m.PMV[0][0][0], m.PMV[0][0][1], 0);
    FormPrediction(c, ref(sel[1][0], by + 8, m.PMV[1][0][0], m.PMV[1][0][1], 8), sel[1][0], c.cur, 0, W2, W2, 16, 8, bx, by + 8, m.PMV[1][0][0],
                   m.PMV[1][0][1], 0);
  } else if (m.motion_type == kMotionDualPrime) {
    int DMV[2][2];
    DualPrimeArithmetic(DMV, m.dmvector, m.PMV[0][0][0], m.PMV[0][0][1], c.picture_structure, c.top_field_first);
    uint8_t* const* other = c.second_field ? c.bwd : c.fwd;
    if (c.second_field) NoteSameFrameRead(c, bx, by, DMV[0][0], DMV[0][1], 16);
    FormPrediction(c, c.fwd, current_field, c.cur, 0, W2, W2, 16, 16, bx, by, m.PMV[0][0][0], m.PMV[0][0][1], 0);
    FormPrediction(c, other, 1 - current_field, c.cur, 0, W2, W2, 16, 16, bx, by, DMV[0][0], DMV[0][1], 1);
  } else {
    c.end_code = kBadMotionType;
  }
}

void FieldPictureBackward(PictureContext& c, const MotionState& m, int bx, int by, int average) {
  const int W2 = 2 * c.W;
  const auto& sel = m.motion_vertical_field_select;
  if (m.motion_type == kMotionField) {
    FormPrediction(c, c.bwd, sel[0][1], c.cur, 0, W2, W2, 16, 16, bx, by, m.PMV[0][1][0], m.PMV[0][1][1], average);
  } else if (m.motion_type == kMotion16x8) {
    FormPrediction(c, c.bwd, sel[0][1], c.cur, 0, W2, W2, 16, 8, bx, by, m.PMV[0][1][0], m.PMV[0][1][1], average);
    FormPrediction(c, c.bwd, sel[1][1], c.cur, 0, W2, W2, 16, 8, bx, by + 8, m.PMV[1][1][0], m.PMV[1][1][1],
                   average);
  } else {
    c.end_code = kBadMotionType;
  }
}

}  // namespace

void FormPredictions(PictureContext& c, const MotionState& m, int bx, int by) {
  int average = 0;
  const bool frame = c.picture_structure == kFramePicture;
  if ((m.macroblock_type & kMbForward) || c.picture_coding_type == kPPicture) {
    if (frame)
      FramePictureForward(c, m, bx, by);
    else
      FieldPictureForward(c, m, bx, by);
    average = 1;
  }
  if (m.macroblock_type & kMbBackward) {
    if (frame)
      FramePictureBackward(c, m, bx, by, average);
    else
      FieldPictureBackward(c, m, bx, by, average);
  }
}

uint8_t* BlockDestination(const PictureContext& c, int b, int bx, int by, int dct_type, ptrdiff_t* pitch) {
  const bool frame = c.picture_structure == kFramePicture;
  if (b < 4) {
    const int W = c.W;
    if (frame && dct_type) {
      *pitch = 2 * W;
      return c.cur[0] + bx + 8 * (b & 1) + ptrdiff_t(by + ((b >> 1) & 1)) * W;
    }
    *pitch = frame ? W : 2 * W;
    return c.cur[0] + bx + 8 * (b & 1) + ptrdiff_t(by + 8 * ((b & 2) >> 1)) * *pitch;
  }
  const int CW = c.CW;
  const int plane = BlockComponent(b);
  const int cx = c.chroma_format != kChroma444 ? bx >> 1 : bx;
  const int cy = c.chroma_format == kChroma420 ? by >> 1 : by;
  if (frame && dct_type && c.chroma_format != kChroma420) {
    *pitch = 2 * CW;
    return c.cur[plane] + (b & 8) + cx + ptrdiff_t(cy + ((b >> 1) & 1)) * CW;
  }
  *pitch = frame ? CW : 2 * CW;
  return c.cur[plane] + (b & 8) + cx + ptrdiff_t(cy + 8 * ((b & 2) >> 1)) * *pitch;
}

}  // namespace tessaly
