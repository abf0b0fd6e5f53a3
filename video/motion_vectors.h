// Motion vectors of one macroblock for one direction, reconstructed from their
// predictors, and the derived vectors of dual-prime prediction.
#pragma once
#include "video/syntax_codes.h"

namespace tessaly {

struct Bitstream;

// PMV[2][2][2], dmvector[2], motion_vertical_field_select[2][2] are updated in
// place. s: 0 forward, 1 backward. mv_format: 1 frame, 0 field. h_r_size, v_r_size:
// f_code - 1. dmv: dual prime. mvscale: field vectors in a frame picture. An
// invalid motion_code sets *end_code to 10.
void DecodeMotionVectors(Bitstream& bs, int PMV[2][2][2], int dmvector[2], int motion_vertical_field_select[2][2],
                         int s, int motion_vector_count, int mv_format, int h_r_size, int v_r_size, int dmv,
                         int mvscale, int* end_code);

// picture_structure and top_field_first of the picture being decoded.
void DualPrimeArithmetic(int DMV[2][2], const int dmvector[2], int mvx, int mvy, int picture_structure,
                         int top_field_first);

}  // namespace tessaly
