// Frame output control: the hand-off from the decoder for every frame in display
// order, and the end of a run.
#pragma once
#include <cstdint>

#include "run/types.h"

namespace tessaly {

struct Engine;

struct FieldPatternState {
  int previous = 0;
  int repeat_count = 0;
  int non_repeat_count = 0;
  int locked = 0;
  int film_count = 0;
  int video_count = 0;
};

struct FrameOutputState {
  int progressive_frame = 0;
  int top_field_first = 0;
  int repeat_first_field = 0;
  int top_ready = 0;
  int bottom_ready = 0;
  int new_file = 1;
  int next_file_number = 1;
  int frames_in_file = 0;
  int64_t bytes_in_file = 0;
  int key_frames = 0;
  int output_frame_count = 0;
  int64_t statistics_time = 0;
  int statistics_count = 0;
};

// frame == nullptr only when the end code is above 49 (the run then ends).
void WriteFrame(Engine& e, uint8_t* const* frame, PictureInfo info, int n);

// 0 drop the frame, 1 output it once, 2 output it twice.
int FieldPatternCheck(FieldPatternState& s, int n, int v);

}  // namespace tessaly
