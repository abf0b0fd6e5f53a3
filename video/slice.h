// The slices and macroblocks of one picture in decoding mode.
#pragma once

namespace tessaly {

struct Engine;

// Decodes the picture's slices into the current frame. Leaves the end code of the
// picture (0, or 4 / 10 when the picture ended early) in e.run.end_code.
void DecodeSlices(Engine& e);

// Shows "V.E.!" in the Statistics "Info" field and counts it.
void ShowDecodingError(Engine& e);

}  // namespace tessaly
