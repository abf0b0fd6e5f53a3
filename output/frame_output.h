// Frame output control: the hand-off from the decoder for every frame in display
// order, field-by-field assembly of the output frames (soft pulldown, "Forced FILM",
// "Swap Field Order"), their conversion, clipping and resizing, and the end of a run.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/convert/colour_convert.h"
#include "output/resize/resize.h"
#include "output/snapshot.h"
#include "platform/avi_file.h"
#include "run/run_request.h"
#include "video/picture.h"

namespace tessaly {

struct Engine;
class FrameOutputStage;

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
  // "Swap Field Order": the first frame's other field stands in for the field
  // before it (frame 0 goes out as it is decoded, then lends that field to frame 1).
  int swap_fill = 0;
  int new_file = 1;
  int next_file_number = 1;
  int frames_in_file = 0;
  int64_t bytes_in_file = 0;
  int key_frames = 0;
  int output_frame_count = 0;
  int64_t statistics_time = 0;
  int statistics_count = 0;
  // A paced preview: the frame count and clock time (microseconds) the frames'
  // due times are counted from; pace_base_us 0 until the first paced frame.
  int pace_base_count = 0;
  int64_t pace_base_us = 0;
};

// Sizes of one run's output, fixed at its first frame.
struct OutputGeometry {
  int coded_width = 0, coded_height = 0;
  int clipped_width = 0, clipped_height = 0;
  int output_width = 0, output_height = 0;
};

// What the conversions of the current run work with, set up at its first frame.
struct FrameOutput {
  OutputGeometry geometry;
  ConversionGeometry conversion;
  ColourCoefficients colour{};
  Resizers resizers;
  // The formats of the output frames: 24-bit bottom-up RGB, and "YUY2".
  BitmapInfoHeader rgb_format, yuy2_format;
  // Receives every frame EmitFrame completes (ResizedFrame at the output size:
  // bottom-up BGR for Store_Flag 1, YUY2 for Store_Flag 2). The headless driver's
  // frame writer.
  std::function<void(const uint8_t* data, const OutputGeometry& g, int store_flag)> sink;
  // Only count the output frames, converting nothing (decoding measurements).
  bool count_only = false;
  // Apply the AspectPreset once the picture is known (a preset chosen before any
  // picture was decoded, as the command line does).
  bool autosize_at_first_frame = false;
  // When set, every converted RGB picture is copied here for Save BMP (the shell).
  SnapshotCopy* snapshot = nullptr;
  // The current run's frame-output stage, when its frames are converted on a thread
  // of their own (a run's worker writing an AVI file or frames, with more than one
  // decoding thread and fewer than the processors); set up at the first frame.
  std::shared_ptr<FrameOutputStage> stage;
};

// frame == nullptr only when the end code is above 49. Ends the run (EndRun
// unwinds) on such an end code, an output size that does not fit and an AVI
// file that cannot be finished.
void WriteFrame(Engine& e, uint8_t* const* frame, PictureInfo info, int n);

// Delivers the output frames the stage holds (they go out before anything that
// follows them). Called before the frame stores change and when the run pauses.
void FlushFrameOutput(Engine& e);
// FlushFrameOutput, then the stage's thread ends (the end of a run).
void EndFrameOutputStage(Engine& e);

// 0 drop the frame, 1 output it once, 2 output it twice.
int FieldPatternCheck(FieldPatternState& s, int n, int v);

// Outputs the last shown picture again after a setting that alters it changed, with
// the front end's settings as they are. Acts only when a worker has run and has
// ended. Runs on the window thread, through CatchRunEnd: a failure is its outcome.
RunOutcome RedrawFrame(Engine& e);

// Empty when the Picture_Size values leave a picture inside a W x H frame, else the
// message that says why not.
std::string CheckPictureSize(const PictureSize& p, int width, int height);

// The frame rate and field order of a run's output frames, as its first output
// frame has them: the sequence rate as a ratio (4/5 of it under "Forced FILM"),
// and 'p' ("Forced FILM" or a progressive sequence), 't' or 'b' (top or bottom
// field first after the field operation).
struct OutputFrameFormat {
  int rate_num = 0, rate_den = 1;
  char field_order = 'p';
};
OutputFrameFormat OutputFormatOf(const Engine& e);

// The main window's title for the current source and output size.
std::string WindowTitle(const Engine& e);
// The sequence's display size and aspect code give square pixels (code 1; 1920 x
// 1080 or 1280 x 720 at 16:9, 640 x 480 at 4:3, within 1%).
bool SquarePixelFrame(int width, int height, int aspect_ratio_information);

}  // namespace tessaly
