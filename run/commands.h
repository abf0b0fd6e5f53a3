// What the window's commands prepare before they start a run, and the range marks.
// Window thread only, while no worker runs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

struct Engine;

// A new source list: the Location covers every file and a FirstPicture run starts
// at the beginning, ending at the last whole sector of the last file.
void PrepareOpenedSources(Engine& e);

// Trackbar position 0..kTrackbarRange: a Seek run from that absolute position to the end of
// the sources.
void PrepareSeek(Engine& e, int position);
// Go to time: a Seek run that shows the picture `frame` frames after the first
// picture (by the stream's time codes), or the last picture when the sources end
// before it.
void PrepareGoTo(Engine& e, int64_t frame);
// What Go to time takes: a frame number ("1234"), or a time "H:MM:SS.mmm",
// "M:SS", "S.mmm" at this frame rate (the nearest frame, as the status line rounds). False
// for anything else.
bool ParseGoToTarget(std::string_view text, double frame_rate, int64_t* frame);

// After the FirstPicture run of a new source list: why it shows no picture, naming
// the first file ("" when a picture was shown or the list is empty).
std::string OpenFailure(const Engine& e);

// The status line's position: "Frame N  h:mm:ss.cc" of the picture shown (from the
// stream's time codes, counted from the first picture; "" when they are missing),
// then the marked range as times.
std::string PositionText(const Engine& e);
// "h:mm:ss.cc" of a frame count at this frame rate.
std::string FrameTimeText(int64_t frames, double frame_rate);

// At the end of a FullRange run (worker): "Saved NAME, NAME: N frames, h:mm:ss",
// "Stopped: ..." or "Failed: ...". Names without their folder.
std::string RunEndReport(const Engine& e);

// "[" and "]": the current picture position becomes the Location start (when it
// lies before the end) or end (when it lies after the start); false when nothing
// changed. The trackbar marks follow.
bool MarkStart(Engine& e);
bool MarkEnd(Engine& e);

}  // namespace tessaly
