// What starting a run takes: the mode, the outputs, their base names, the range and
// a copy of the settings. A front end builds one and hands it to StartRun (or, when
// it drives the run itself, to BeginRun); the run reads only its copy, so a setting
// changed while it works applies to the next run.
#pragma once
#include <cstdint>
#include <string>

#include "input/source_list.h"
#include "project/settings.h"

namespace tessaly {

enum RunMode : int {
  kStepBack = -1,
  kFirstPicture = 0,
  kStepForward = 1,
  kSeek = 2,
  kFullRange = 3,
};

// What a run writes besides the pictures it decodes.
struct RunOutputs {
  bool display = false;          // show the pictures (Display may flip it during the run)
  bool avi_output = false;       // Save AVI: numbered AVI files or one container file
  bool project_writing = false;  // Save Project (the project file is created before the run)
  bool pre_scale = false;        // measure the audio peak only
  // The pictures shown no faster than the source's frame rate (a preview); a run
  // without it shows them as fast as they are decoded.
  bool paced = false;
};

struct RunRequest {
  RunMode mode = kFirstPicture;
  RunOutputs outputs;
  std::string avi_base;    // Save AVI's base name
  std::string audio_base;  // the audio outputs' base name; empty: after the project file
  // FirstPicture and Seek start and end here; FullRange runs over `location`;
  // StepBack and StepForward start from the current picture.
  StreamPosition start;
  StreamPosition end;
  int64_t absolute_start = 0;
  int64_t absolute_end = 0;
  Location location;
  // The resizers are built afresh from the settings (a new source list, a full range,
  // a colour space changed since the last run).
  bool discard_resizers = false;
  Settings settings;
};

// How a run (or a redraw, a serving call, a Process WAV job) ended.
enum class RunEnd { kFinished, kStopped, kFailed };
struct RunOutcome {
  RunEnd end = RunEnd::kFinished;
  std::string message;  // kFailed: why
  bool unwound = false;  // the run ended through EndRun, not by its body returning
};

}  // namespace tessaly
