/*
 * Turns the run's counters into the texts of the statistics window and hands them over through the
 * window services. The I-picture update sets the stream fields on every call and, in a full-range
 * run, goes on to the video type, times and AVI figures. The periodic update shows rates measured
 * since its own previous pass, so it resets its time, frame and byte counts together. The end
 * update reruns the I-picture one on the final counters and then overwrites the sizes with what is
 * on disk.
 */
#include "output/statistics.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <cstdio>

#include "platform/clock.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// Text past 127 characters is cut off: vsnprintf stops at the end of the buffer and still
// terminates it.
std::string Format(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string AudioFormatText(const Engine& e) {
  const int track = e.run_settings.Track_Number;
  if (track == kNoTrack) return "NONE";
  // This test has to precede the switch, because the track number indexes the per-track arrays.
  if (!IsTrackNumber(track)) return "UNKNOWN";
  switch (e.demux.format_code[track]) {
    case kFormatAc3: {
      static const char* const kChannels[] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
      static const int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
      const Ac3Track& t = e.audio.ac3[track];
      // An index outside the table shows as rate 0, and the mask below keeps acmod within the
      // eight names. With acmod 2 and index 10 the text is "DD 2/0 192".
      const int rate = t.bit_rate_index >= 0 && t.bit_rate_index < 19 ? kRates[t.bit_rate_index] : 0;
      return Format("DD %s %d", kChannels[t.acmod & 7], rate);
    }
    case kFormatMpa: return "MPEG Audio";
    case kFormatLpcm: return "Linear PCM";
    case kFormatDts: return "DTS";
    default: return "UNKNOWN";
  }
}

// A single-picture run after a full-range one: the run figures go, the audio
// fields, "Keyframe Ratio", "Vob Cell ID" and "Info" stay.
void ClearRunFigures(WindowServices& w) {
  static const StatItem kCleared[] = {
      StatItem::VideoType, StatItem::FrameType, StatItem::Coded,      StatItem::Playback,
      StatItem::AviFileNumber, StatItem::AviSize, StatItem::Elapsed,  StatItem::Remaining,
      StatItem::AviBitrate, StatItem::BitsPerPixel, StatItem::ProjectedSize, StatItem::InstFps,
      StatItem::AvgFps};
  for (StatItem item : kCleared) w.SetStatText(item, "");
  // Elapsed is now empty, which is what the I-picture update tests, so its next single-picture
  // call does not clear again.
  w.SetStatText(StatItem::VideoBitrate, "0");
}

}  // namespace

std::string ClockText(int64_t s) {
  // 3725 seconds give "1:02:05"; hours are not wrapped at 24.
  return Format("%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60));
}

std::string VideoTypeText(int f, int v, int previous_video, float sequence_frame_rate) {
  if (v > 0 && f > 0) {
    // A video count that grew since the last text shows the video share, otherwise the film share
    // is shown. With f = 90 and v = 10, a previous count of 5 gives "NTSC 10 %" and a previous
    // count of 10 gives "FILM 90 %".
    if (v > previous_video) return Format("NTSC %2d %%", 100 - (f * 100) / (v + f));
    return Format("FILM %2d %%", (f * 100) / (v + f));
  }
  if (v > 0) return sequence_frame_rate == 25.0f ? "PAL" : "NTSC";
  if (f > 0) return "FILM";
  return {};
}

void UpdateStatisticsAtIPicture(Engine& e) {
  WindowServices& w = *e.window;
  static const char* const kAspect[] = {"1 : 1", "4 : 3", "16 : 9", "2.21 : 1"};
  const int a = e.seq.aspect_ratio_information;
  w.SetStatText(StatItem::AspectRatio, a >= 1 && a <= 4 ? kAspect[a - 1] : "");
  w.SetStatText(StatItem::FrameRate, Format("%.3f fps", static_cast<double>(e.output_frame_rate)));
  w.SetStatText(StatItem::AudioFormat, AudioFormatText(e));
  if (e.stream_type != kElementary && e.run.run_mode != kFirstPicture)
    w.SetStatText(StatItem::Timestamp, ClockText(static_cast<uint32_t>(e.demux.audio_pts) / 90000));
  else
    w.SetStatText(StatItem::Timestamp, "");

  if (e.run.run_mode != kFullRange) {
    // Only a timed full-range run fills Elapsed, so a non-empty text means that such a run's
    // figures are still on display.
    if (!w.StatText(StatItem::Elapsed).empty()) ClearRunFigures(w);
    return;
  }
  const int f = e.pattern.film_count, v = e.pattern.video_count;
  const std::string type = VideoTypeText(f, v, e.statistics.previous_video_count, e.seq.frame_rate);
  if (!type.empty()) {
    w.SetStatText(StatItem::VideoType, type);
    // Updated only together with the text, so the next comparison is against the count that was
    // last shown.
    e.statistics.previous_video_count = v;
  }
  // Without a start time there is nothing to measure elapsed time or progress from.
  if (e.run.start_time == 0) return;

  const int64_t elapsed = NowMilliseconds() - e.run.start_time;
  w.SetStatText(StatItem::Elapsed, ClockText(elapsed / 1000));
  const SectorReader& r = e.reader;
  // Position within the current file plus that file's base gives a position over all files. With
  // base 600, position 150 and range start 250, 500 bytes are done; of a span of 1000 that is 50
  // %.
  const int64_t done = FilePosition(e, r.current_file) + r.current_file_base - e.range.absolute_start;
  const int64_t span = e.range.absolute_end - e.range.absolute_start;
  const float p = span > 0 ? static_cast<float>(done * 100) / static_cast<float>(span) : 100.0f;
  // Before any progress the remaining time is unknown: the field is left empty.
  w.SetStatText(StatItem::Remaining,
                p > 0 ? ClockText(static_cast<int64_t>((100 - p) * static_cast<float>(elapsed) / p) / 1000) : "");

  if (!e.run.avi_output) return;
  const FrameOutputState& o = e.frame_output_state;
  const double mb = static_cast<double>(o.bytes_in_file) / 1048576.0;
  w.SetStatText(StatItem::AviSize, SizeText(static_cast<double>(o.bytes_in_file)));
  // Both counters are divisors or scale factors below, so the averages wait for the first written
  // frame. 5,000,000 bytes in 1000 frames are 5000 bytes per frame, or 1000 kbps at 25 fps.
  if (o.bytes_in_file > 0 && o.frames_in_file > 0) {
    const double per_frame = static_cast<double>(o.bytes_in_file) / o.frames_in_file;
    w.SetStatText(StatItem::AviBitrate, Format("%.0f kbps", per_frame * e.output_frame_rate * 8 * 0.001));
    w.SetStatText(StatItem::KeyframeRatio,
                  o.key_frames > 0 ? Format("1:%d", o.frames_in_file / o.key_frames) : std::string("N/A"));
    const OutputGeometry& g = e.frame_output.geometry;
    if (g.output_width > 0 && g.output_height > 0)
      w.SetStatText(StatItem::BitsPerPixel,
                    Format("%.2f b/p", per_frame * 8 / g.output_width / g.output_height));
    // Scales the present size up to the whole range: 50 MB at 25 % projects to 200 MB.
    if (p != 0) w.SetStatText(StatItem::ProjectedSize, SizeText(mb * 1048576.0 / (p * 0.01)));
  }
  if (elapsed > 0)
    w.SetStatText(StatItem::AvgFps, Format("%.1f fps", o.frames_in_file * 1000.0 / static_cast<double>(elapsed)));
}

std::string SizeText(double bytes) {
  const double mb = bytes / 1048576.0;
  return mb >= 1024 ? Format("%.2f GB", mb / 1024) : Format("%.1f MB", mb);
}

void UpdateStatisticsAtEnd(Engine& e) {
  if (e.run.run_mode != kFullRange || !e.window->StatisticsOpen()) return;
  WindowServices& w = *e.window;
  const FrameOutputState& o = e.frame_output_state;
  if (e.statistics.last_coded > 0) w.SetStatText(StatItem::Coded, Format("%d", e.statistics.last_coded));
  w.SetStatText(StatItem::Playback, Format("%d", o.output_frame_count));
  // Has to run before the disk sizes are set below, because it writes the same size fields from
  // the counters.
  UpdateStatisticsAtIPicture(e);  // elapsed time and the AVI figures from the final counters
  if (!e.run.avi_output) return;
  w.SetStatText(StatItem::AviFileNumber, Format("%d", std::max<int>(1, static_cast<int>(e.avi.files.size()))));
  std::error_code ec;
  if (!e.avi.files.empty()) {
    const auto bytes = std::filesystem::file_size(e.avi.files.back().name, ec);
    // If the size cannot be read, the figures from the counters stay.
    if (!ec) {
      w.SetStatText(StatItem::AviSize, SizeText(static_cast<double>(bytes)));
      w.SetStatText(StatItem::ProjectedSize, SizeText(static_cast<double>(bytes)));
    }
  }
}

void UpdateStatisticsPeriodic(Engine& e, int n) {
  FrameOutputState& o = e.frame_output_state;
  const int64_t t = NowMilliseconds();
  // Returning here leaves the counters alone, so bytes and frames keep adding up until the
  // interval has passed. It also keeps the divisor of the frame rate below above 500.
  if (t - o.statistics_time <= 500) return;
  WindowServices& w = *e.window;
  w.SetStatText(StatItem::Coded, Format("%d", n + 1));
  w.SetStatText(StatItem::Playback, Format("%d", o.output_frame_count));
  w.SetStatText(StatItem::FrameType, o.progressive_frame ? "Progressive" : "Interlaced");
  const int k = o.output_frame_count - o.statistics_count;
  w.SetStatText(StatItem::InstFps, Format("%.1f fps", k * 1000.0 / static_cast<double>(t - o.statistics_time)));
  // Bytes per frame times the frame rate are bytes per second, and the shift by 7 (times 8,
  // divided by 1024) makes kilobits. 300000 bytes over 12 frames at 24 fps give 600000 >> 7 =
  // 4687. No new frame gives 0 instead of a division by zero.
  const int bar = k ? static_cast<int>(e.reader.video_byte_count * e.output_frame_rate / k) >> 7 : 0;
  w.SetStatText(StatItem::VideoBitrate, Format("%d", bar));
  if (e.run.avi_output) w.SetStatText(StatItem::AviFileNumber, Format("%d", o.next_file_number - 1));
  // Time, bytes and frames restart together; resetting only some of them would mix two intervals
  // in the next rates.
  o.statistics_time = t;
  e.reader.video_byte_count = 0;
  o.statistics_count = o.output_frame_count;
}

}  // namespace tessaly
