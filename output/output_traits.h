// What a run's output frames are, as a Matroska or MP4 file (and a served clip)
// says of them.
#pragma once
#include "platform/video_traits.h"

namespace tessaly {

struct Engine;

// The display aspect of the sequence kept through Clip & Resize, the field order
// after the field operation, the colour description (the sequence display
// extension's, else BT.601 for SD and BT.709 for HD) and the coded padding rows
// still in the picture (1088 for 1080). Known once the first picture is.
VideoTraits ContainerVideoTraits(const Engine& e);

}  // namespace tessaly
