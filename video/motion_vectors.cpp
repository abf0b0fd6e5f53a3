#include "video/motion_vectors.h"

#include "input/bit_cache.h"

namespace tessaly {
namespace {

// motion_code magnitudes by the 9 bits after the leading 0: magnitude and the bits
// to flush (the code length without the leading 0). Magnitude 0: invalid.
struct MotionCode {
  uint8_t magnitude;
  uint8_t len;
};

// Codes of magnitudes 1..16 without the sign bit.
constexpr const char* kMotionCodeBits[17] = {
    nullptr,     "01",         "001",        "0001",       "000011",     "0000101",
    "0000100",   "0000011",    "000001011",  "000001010",  "000001001",  "0000010001",
    "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};
struct MotionCodeTable {
  MotionCode t[512];
  constexpr MotionCodeTable() : t{} {
    for (int m = 1; m <= 16; ++m) {
      // Drop the leading 0: the rest is looked up in 9 bits.
      const char* rest = kMotionCodeBits[m] + 1;
      int len = 0;
      unsigned code = 0;
      for (const char* p = rest; *p; ++p) code = code * 2 + unsigned(*p - '0'), ++len;
      const unsigned v = code << (9 - len);
      for (unsigned i = v; i < v + (1u << (9 - len)); ++i) t[i] = MotionCode{uint8_t(m), uint8_t(len)};
    }
  }
};
constexpr MotionCodeTable kMotionCodes;

[[gnu::always_inline]] inline int ReadMotionCode(BitCache& bs, int* end_code) {
  if (GetBits(bs, 1)) return 0;
  const MotionCode c = kMotionCodes.t[ShowBits(bs, 9)];
  if (c.magnitude == 0) {
    *end_code = kBadSliceOrMotionCode;
    return 0;
  }
  FlushBits(bs, c.len);
  return GetBits(bs, 1) ? -c.magnitude : c.magnitude;
}

inline int ReadDmvector(BitCache& bs) {
  if (!GetBits(bs, 1)) return 0;
  return GetBits(bs, 1) ? -1 : 1;
}

// The vector is brought back into the range of r_size on either side, as the
// standard does: a predictor can lie outside it (a field vector of a frame
// picture is kept doubled), and then even a differential towards the range can
// leave the vector beyond its other end.
inline int Reconstruct(int predictor, int motion_code, int residual, int r_size) {
  const int f = 1 << r_size;
  const int lim = 16 * f;
  int vector = predictor;
  if (motion_code > 0)
    vector = predictor + ((motion_code - 1) * f) + residual + 1;
  else if (motion_code < 0)
    vector = predictor - (((-motion_code - 1) * f) + residual + 1);
  if (vector < -lim) vector += 2 * lim;
  if (vector >= lim) vector -= 2 * lim;
  return vector;
}

[[gnu::always_inline]] inline void DecodeVector(BitCache& bs, int PMV[2][2][2], int dmvector[2], int r, int s, int h_r_size, int v_r_size,
                  int dmv, int mvscale, int* end_code) {
  int code = ReadMotionCode(bs, end_code);
  int residual = h_r_size != 0 && code != 0 ? static_cast<int>(GetBits(bs, h_r_size)) : 0;
  PMV[r][s][0] = Reconstruct(PMV[r][s][0], code, residual, h_r_size);
  if (dmv) dmvector[0] = ReadDmvector(bs);
  code = ReadMotionCode(bs, end_code);
  residual = v_r_size != 0 && code != 0 ? static_cast<int>(GetBits(bs, v_r_size)) : 0;
  if (mvscale) PMV[r][s][1] >>= 1;
  PMV[r][s][1] = Reconstruct(PMV[r][s][1], code, residual, v_r_size);
  if (mvscale) PMV[r][s][1] *= 2;
  if (dmv) dmvector[1] = ReadDmvector(bs);
}

// f_code 0 would give a negative size and 15 (no vectors) a residual of 14 bits:
// keep the sizes where the shifts and reads are defined.
inline int RSize(int r) { return r < 0 ? 0 : r > 14 ? 14 : r; }

}  // namespace

void DecodeMotionVectors(Bitstream& stream, int PMV[2][2][2], int dmvector[2], int motion_vertical_field_select[2][2],
                         int s, int motion_vector_count, int mv_format, int h_r_size, int v_r_size, int dmv,
                         int mvscale, int* end_code) {
  BitCache bs(stream);
  h_r_size = RSize(h_r_size);
  v_r_size = RSize(v_r_size);
  if (motion_vector_count == 1) {
    if (mv_format == 0 && !dmv)
      motion_vertical_field_select[1][s] = motion_vertical_field_select[0][s] = static_cast<int>(GetBits(bs, 1));
    DecodeVector(bs, PMV, dmvector, 0, s, h_r_size, v_r_size, dmv, mvscale, end_code);
    PMV[1][s][0] = PMV[0][s][0];
    PMV[1][s][1] = PMV[0][s][1];
  } else {
    motion_vertical_field_select[0][s] = static_cast<int>(GetBits(bs, 1));
    DecodeVector(bs, PMV, dmvector, 0, s, h_r_size, v_r_size, dmv, mvscale, end_code);
    motion_vertical_field_select[1][s] = static_cast<int>(GetBits(bs, 1));
    DecodeVector(bs, PMV, dmvector, 1, s, h_r_size, v_r_size, dmv, mvscale, end_code);
  }
}

void DualPrimeArithmetic(int DMV[2][2], const int dmvector[2], int mvx, int mvy, int picture_structure,
                         int top_field_first) {
  auto half = [](int v, int m) { return (v * m + (v > 0)) >> 1; };
  if (picture_structure != kFramePicture) {
    DMV[0][0] = half(mvx, 1) + dmvector[0];
    DMV[0][1] = half(mvy, 1) + dmvector[1] + (picture_structure == kTopField ? -1 : 1);
  } else if (top_field_first) {
    DMV[0][0] = half(mvx, 1) + dmvector[0];
    DMV[0][1] = half(mvy, 1) + dmvector[1] - 1;
    DMV[1][0] = half(mvx, 3) + dmvector[0];
    DMV[1][1] = half(mvy, 3) + dmvector[1] + 1;
  } else {
    DMV[0][0] = half(mvx, 3) + dmvector[0];
    DMV[0][1] = half(mvy, 3) + dmvector[1] - 1;
    DMV[1][0] = half(mvx, 1) + dmvector[0];
    DMV[1][1] = half(mvy, 1) + dmvector[1] + 1;
  }
}

}  // namespace tessaly
