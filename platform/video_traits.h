// How the pictures of a compressed video stream are meant to be shown: what the
// Matroska and MP4 files (and the compressors that can say it in their own
// stream) carry beside the frames.
#pragma once

namespace tessaly {

struct VideoTraits {
  bool known = false;              // false: say nothing (the AVI files)
  int sar_num = 0, sar_den = 1;    // sample aspect ratio of the frames, 0: unknown
  char field_order = 0;            // 'p' progressive, 't' top or 'b' bottom field first, 0 unknown
  // Colour description in the codes of MPEG-2's sequence display extension (the
  // same as ISO/IEC 23091-2's): 1 BT.709, 5/6 BT.601 625/525, 2 unspecified.
  int primaries = 2, transfer = 2, matrix = 2;
  bool limited_range = true;       // YUV at 16..235 (the frames' TV scale)
  int crop_bottom = 0;             // rows at the bottom of each frame not to be shown
};

}  // namespace tessaly
