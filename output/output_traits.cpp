#include "output/output_traits.h"

#include <numeric>

#include "run/engine.h"

namespace tessaly {

VideoTraits ContainerVideoTraits(const Engine& e) {
  VideoTraits t;
  t.known = true;
  const SequenceState& q = e.seq;
  const OutputGeometry& g = e.frame_output.geometry;
  // The sample aspect of the source: the display aspect over the picture's
  // horizontal_size x vertical_size (MPEG-1's codes are pel aspects: only 1:1 is used).
  int64_t num = 0, den = 1;
  const bool mpeg2 = e.sequence_extensions > 0;
  switch (q.aspect_ratio_information) {
    case 1: num = 1, den = 1; break;
    case 2: if (mpeg2) num = 4, den = 3; break;
    case 3: if (mpeg2) num = 16, den = 9; break;
    case 4: if (mpeg2) num = 221, den = 100; break;
    default: break;
  }
  if (num > 0 && q.aspect_ratio_information != 1) {
    num *= q.vertical_size;
    den *= q.horizontal_size;
  }
  // Clipping keeps it; resizing stretches it by the ratio of the two scales.
  if (num > 0 && g.output_width > 0 && g.clipped_height > 0) {
    num *= int64_t{g.clipped_width} * g.output_height;
    den *= int64_t{g.output_width} * g.clipped_height;
    const int64_t d = std::gcd(num, den);
    num /= d;
    den /= d;
    while (num > INT32_MAX || den > INT32_MAX) num = (num + 1) / 2, den = (den + 1) / 2;
    t.sar_num = static_cast<int>(num);
    t.sar_den = static_cast<int>(den);
  }
  t.field_order = OutputFormatOf(e).field_order;
  if (q.colour_primaries > 0 && q.transfer_characteristics > 0 && q.matrix_coefficients > 0) {
    t.primaries = q.colour_primaries;
    t.transfer = q.transfer_characteristics;
    t.matrix = q.matrix_coefficients;
  } else if (q.horizontal_size > 720 || q.vertical_size > 576) {
    t.primaries = t.transfer = t.matrix = 1;  // BT.709
  } else {
    const bool lines625 = q.vertical_size > 480;  // BT.601: 625 or 525 lines
    t.primaries = lines625 ? 5 : 6;
    t.transfer = 6;
    t.matrix = lines625 ? 5 : 6;
  }
  t.limited_range = true;
  // The rows that make the coded height whole macroblocks (1088 for 1080), as far
  // as the bottom clip left them, in output rows.
  const int pad = g.coded_height - q.vertical_size - e.run_settings.Picture_Size.ClipBottom;
  if (pad > 0 && q.vertical_size > 0 && g.clipped_height > 0) {
    const int rows = static_cast<int>(int64_t{pad} * g.output_height / g.clipped_height) & ~1;
    if (rows > 0 && rows < g.output_height) t.crop_bottom = rows;
  }
  return t;
}

}  // namespace tessaly
