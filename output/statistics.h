// The Statistics window's figures: the update at every I picture, the periodic
// update from WriteFrame and the clearing of the run figures. Texts reach the
// window through the window services, only while it is open.
#pragma once
#include <cstdint>
#include <string>

namespace tessaly {

struct Engine;

// What the I-picture update keeps between its calls.
struct StatisticsState {
  int previous_video_count = 0;  // video count at the last "Video Type" text
  int last_coded = 0;             // frame number n + 1 of the frame last output
};

// "%.1f MB" of a byte count, "%.2f GB" from 1024 MB on.
std::string SizeText(double bytes);

// "%d:%02d:%02d" of a whole number of seconds.
std::string ClockText(int64_t seconds);

// "Video Type" from the film and video counts: empty when both are 0 (the text is
// then left as it is). `previous_video` is the video count of the last text.
std::string VideoTypeText(int film, int video, int previous_video, float sequence_frame_rate);

// At every I picture while the window is open (after the end-of-range check).
void UpdateStatisticsAtIPicture(Engine& e);
// From WriteFrame (FullRange runs, window open): at most every 500 ms.
void UpdateStatisticsPeriodic(Engine& e, int n);
// At the end of a FullRange run, once its outputs are closed (window open): every
// figure as the run left it; "Size" is the last file's size on disk.
void UpdateStatisticsAtEnd(Engine& e);

}  // namespace tessaly
