// The rules of the tool dialogs, without Qt: what each Clip & Resize slider shows
// and which moves it accepts, the delay typed for Process WAV, the WAV list lines
// and which compressor options a compressor takes.
#pragma once
#include <string>
#include <string_view>

#include "platform/compressor.h"
#include "project/settings.h"

namespace tessaly {

// The output stays at least this wide and this high.
constexpr int kMinOutputWidth = 288;
constexpr int kMinOutputHeight = 128;

enum class ClipSlider { Left, Right, Top, Bottom, Width, Height };

struct ClipSliderView {
  int maximum = 0;   // the range is 0 .. maximum
  int position = 0;
  int text = 0;      // the value shown beside it
};

// Range, position and text of one slider for a W x H source.
ClipSliderView ClipSliderState(ClipSlider s, const PictureSize& p, int width, int height);

// The slider moved to `position`: applies the move to `p` when the output stays at
// least 288 x 128 (a clip of 8 x position pixels or 2 x position lines, an output
// width of 2 x position or an output height of 8 x position); false when refused,
// `p` unchanged.
bool MoveClipSlider(ClipSlider s, int position, int width, int height, PictureSize& p);

// Left, Right and Width are followed by Autosize and a refresh of the whole dialog.
inline bool ClipSliderAutosizes(ClipSlider s) {
  return s == ClipSlider::Left || s == ClipSlider::Right || s == ClipSlider::Width;
}

// AspectPreset 0 enables Top, Bottom and Height; 1..3 disable them; any other value
// leaves them as they are (returns -1).
int VerticalSlidersEnabled(int aspect_preset);

// The delay of the "Delay Compensation" dialog: a signed integer as a formatted
// read takes it (leading blanks, a sign, digits; what follows is ignored), 0 for
// unreadable text, and 0 for a magnitude above 10000000.
int ParseDelay(std::string_view text);

constexpr int kMaxWavDelay = 10000000;

// A line of the Process WAV File List: "%s %dms".
std::string WavListLine(const std::string& source, int delay_ms);

// What the compressor choice offers for a compressor: the lossless ones take
// neither a data rate nor a quality, and code every frame as a key frame.
struct CompressorControls {
  bool key_frames = false;
  bool data_rate = false;
  bool quality = false;
};
CompressorControls ControlsFor(const CompressorInfo& info);

}  // namespace tessaly
