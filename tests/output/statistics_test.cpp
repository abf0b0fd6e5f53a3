// The Statistics window's texts, BMP snapshots and what the window's commands
// prepare (Seek, the range marks).
#include <gtest/gtest.h>

#include "output/snapshot.h"
#include "output/statistics.h"
#include "run/commands.h"
#include "tests/test_support.h"

namespace tessaly {
namespace {

using test::SamplePath;
using test::TestEngine;

TEST(Statistics, VideoTypeTexts) {
  struct Case {
    int film, video, previous;
    float rate;
    const char* text;
  } cases[] = {
      {90, 0, 0, 29.97f, "FILM"},       // the cadence never broke
      {90, 10, 0, 29.97f, "NTSC 10 %"},  // the video count grew since the last text
      {90, 10, 10, 29.97f, "FILM 90 %"}, // it did not
      {95, 5, 10, 29.97f, "FILM 95 %"},
      {99, 1, 0, 29.97f, "NTSC  1 %"},   // %2d
      {0, 50, 0, 25.0f, "PAL"},
      {0, 50, 0, 29.97f, "NTSC"},
      {0, 0, 0, 25.0f, ""},              // nothing counted: the text stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(VideoTypeText(c.film, c.video, c.previous, c.rate), c.text) << c.film << " " << c.video;
}

// Minutes and seconds take two digits, hours as many as they need: 36061 seconds is 10 hours, 1
// minute and 1 second.
TEST(Statistics, ClockTexts) {
  EXPECT_EQ(ClockText(2 * 3600 + 3 * 60 + 4), "2:03:04");
  EXPECT_EQ(ClockText(0), "0:00:00");
  EXPECT_EQ(ClockText(59), "0:00:59");
  EXPECT_EQ(ClockText(36000 + 61), "10:01:01");
}

// Both runs share one engine and one window, so the second run meets the texts the first one left
// and has to clear them itself.
TEST(Statistics, FullRangeFiguresThenASinglePictureRunClearsThem) {
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  RecorderWindow& w = t.window;
  t.e.run.run_mode = kFullRange;
  t.e.run.display = 1;
  t.Run();
  EXPECT_EQ(w.StatText(StatItem::AspectRatio), "4 : 3");
  EXPECT_EQ(w.StatText(StatItem::FrameRate), "29.970 fps");
  EXPECT_EQ(w.StatText(StatItem::Remaining), "FINISH");
  // A clock text; its value depends on how busy the machine is (seconds under a
  // sanitizer on a loaded machine).
  const std::string elapsed = w.StatText(StatItem::Elapsed);
  EXPECT_TRUE(elapsed.size() == 7 && elapsed[1] == ':' && elapsed[4] == ':') << elapsed;
  EXPECT_EQ(w.StatText(StatItem::AudioFormat), "NONE");
  EXPECT_EQ(w.StatText(StatItem::Timestamp).find(':'), 1u);  // a program stream: h:mm:ss
  EXPECT_FALSE(w.StatText(StatItem::VideoType).empty());

  // Planted by hand between the runs: the single picture run must leave both texts as they are,
  // while it empties the figures that belong to a full run.
  w.SetStatText(StatItem::KeyframeRatio, "1:15");
  w.SetStatText(StatItem::Info, "V.E.!");
  // The step needs a current picture to start from, here the very beginning of the first file.
  t.e.range.current_picture_file = 0;
  t.e.range.current_picture_sector = 0;
  t.e.run.run_mode = kStepForward;
  t.Run();
  for (StatItem item : {StatItem::VideoType, StatItem::Elapsed, StatItem::Remaining, StatItem::Coded,
                        StatItem::Playback, StatItem::AviSize, StatItem::AvgFps})
    EXPECT_EQ(w.StatText(item), "") << int(item);
  // The bitrate is reset to a zero rather than to an empty text.
  EXPECT_EQ(w.StatText(StatItem::VideoBitrate), "0");
  EXPECT_EQ(w.StatText(StatItem::KeyframeRatio), "1:15");
  // The log keeps texts that were later replaced, so this also catches an Info text that was
  // cleared and then written again, which the final text would not show.
  for (const auto& [item, text] : w.text_log) EXPECT_FALSE(item == StatItem::Info && text.empty());
  EXPECT_EQ(w.StatText(StatItem::AspectRatio), "4 : 3");
}

TEST(Statistics, RgbAviCountsNoKeyFrames) {
  test::TempDir dir;
  TestEngine t({SamplePath("VTS_01_1.VOB")});
  // A default choice, which this test takes to mean uncompressed RGB; there are then no key frames
  // to relate to, hence "N/A" below.
  t.window.compressor = CompressorChoice{};
  t.e.settings.Store_Flag = 1;
  t.e.avi.output_base = dir.path("out");
  t.e.run.run_mode = kFullRange;
  t.e.run.avi_output = 1;
  t.Run();
  EXPECT_EQ(t.window.StatText(StatItem::KeyframeRatio), "N/A");
  EXPECT_NE(t.window.StatText(StatItem::AviSize).find(" MB"), std::string::npos);
  EXPECT_NE(t.window.StatText(StatItem::BitsPerPixel), "");  // 24 bits a pixel uncompressed
  EXPECT_EQ(t.window.StatText(StatItem::BitsPerPixel), "24.00 b/p");
}

TEST(Statistics, NothingIsFormattedWhileTheWindowIsClosed) {
  TestEngine t({SamplePath("VTS_01_1.VOB")});
  t.window.statistics_open = false;
  t.e.run.run_mode = kFullRange;
  t.Run();
  EXPECT_EQ(t.window.StatText(StatItem::AspectRatio), "");
  EXPECT_EQ(t.window.StatText(StatItem::Elapsed), "");
}

// The pixels take 720 * 480 * 3 = 1036800 bytes. With 54 bytes of headers that makes 1036854, and
// two zero bytes bring the file to 1036856, a multiple of 4.
TEST(Snapshot, SizeAndNameOfA720x480Picture) {
  std::vector<uint8_t> bgr(720 * 480 * 3, 7);
  const std::vector<uint8_t> bmp = SnapshotBmp(bgr.data(), 720, 480);
  ASSERT_EQ(bmp.size(), 1036856u);
  // Reads a little-endian number. The top byte is widened to unsigned first, as shifting a
  // promoted int by 24 could reach the sign bit.
  auto u32 = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The size in the header leaves out the two bytes of padding at the end.
  EXPECT_EQ(u32(2), 1036854u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 720u);
  EXPECT_EQ(u32(22), 480u);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
  // Pixels per metre, about 72 to the inch.
  EXPECT_EQ(u32(38), 2834u);
  EXPECT_EQ(u32(42), 2834u);
  EXPECT_EQ(bmp[54], 7);
  EXPECT_EQ(bmp[1036854], 0);
  EXPECT_EQ(bmp[1036855], 0);

  // tm_mon counts from 0, so 2 is written as 03. The name holds month, day, hour, minute and
  // second, each with two digits, and no year.
  std::tm t{};
  t.tm_mon = 2;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(SnapshotName("/home/u/", t), "/home/u/Tessaly 0303140509.bmp");
}

TEST(Snapshot, NoPictureOrNoFileWritesNothing) {
  test::TempDir dir;
  SnapshotCopy copy;
  EXPECT_FALSE(SaveSnapshot(copy, dir.path("a.bmp")));
  const uint8_t pixel[12] = {};
  KeepSnapshot(copy, pixel, 2, 2);
  // The failed save must leave the copy intact, since the next line saves the same one.
  EXPECT_FALSE(SaveSnapshot(copy, dir.path("missing/a.bmp")));
  EXPECT_TRUE(SaveSnapshot(copy, dir.path("a.bmp")));
  EXPECT_EQ(test::ReadAll(dir.path("a.bmp")).size(), 68u);  // 54 + 12, then 2 bytes to a multiple of 4
}

TEST(Commands, SeekFromTheTrackbarPosition) {
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  const int64_t total = t.e.sources.total_size;
  // The trackbar has 500 steps, so 400 means four fifths of all the bytes, counted across both
  // files.
  PrepareSeek(t.e, 400);
  EXPECT_EQ(t.e.run.run_mode, kSeek);
  EXPECT_EQ(t.e.run.display, 1);
  const int64_t absolute = 400 * total / 500;
  EXPECT_EQ(t.e.range.start.file, 1);
  // The position falls into the second file, so the size of the first is taken off to get an
  // offset within it.
  EXPECT_EQ(t.e.range.start.offset, absolute - t.e.sources.sizes[0]);
  EXPECT_EQ(t.e.range.end.file, 1);
  EXPECT_EQ(t.e.range.end.offset, kToTheEnd);  // the last source is read to its last byte
  PrepareSeek(t.e, 0);
  EXPECT_EQ(t.e.range.start.file, 0);
  EXPECT_EQ(t.e.range.start.offset, 0);

  // The run shows the first I picture at or after the position.
  PrepareSeek(t.e, 400);
  t.Run();
  EXPECT_EQ(t.e.range.current_picture_file, 1);
  // The sector found may lie up to two sectors before the position asked for.
  EXPECT_GE(t.e.range.current_picture_sector * 2048, absolute - t.e.sources.sizes[0] - 2 * 2048);
}

TEST(Commands, MarksMoveOnlyInsideTheRange) {
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  PrepareOpenedSources(t.e);
  // Kept to show below that a refused start mark leaves the start of the range alone.
  const Location whole = t.e.range.location;
  EXPECT_EQ(t.e.range.mark_start, 0);
  // The end mark stands at the last whole sector boundary, so a partial sector at the end is not
  // counted.
  EXPECT_EQ(t.e.range.mark_end, int((t.e.sources.total_size - t.e.sources.sizes[1] % 2048) * 500 /
                                     t.e.sources.total_size));
  t.e.range.current_picture_file = 1;
  t.e.range.current_picture_sector = 100;
  ASSERT_TRUE(MarkEnd(t.e));
  EXPECT_EQ(t.e.range.location.end_file, 1);
  EXPECT_EQ(t.e.range.location.end_sector, 100);
  const int64_t total = t.e.sources.total_size;
  // Marks count in 500ths of all bytes: the whole first file plus 100 sectors of the second,
  // rounded down.
  EXPECT_EQ(t.e.range.mark_end, int((t.e.sources.sizes[0] + 100 * 2048) * 500 / total));
  // "[" at or after the end mark changes nothing.
  EXPECT_FALSE(MarkStart(t.e));
  t.e.range.current_picture_sector = 101;
  EXPECT_FALSE(MarkStart(t.e));
  EXPECT_EQ(t.e.range.location.start_sector, whole.start_sector);
  t.e.range.current_picture_file = 0;
  t.e.range.current_picture_sector = 300;
  ASSERT_TRUE(MarkStart(t.e));
  // The picture lies in the first file, so no earlier file adds to its 300 sectors.
  EXPECT_EQ(t.e.range.mark_start, int(300 * 2048 * int64_t(500) / total));
  // "]" at or before the start mark changes nothing either.
  t.e.range.current_picture_sector = 300;
  // The current picture is the start mark itself, and an empty range is not allowed.
  EXPECT_FALSE(MarkEnd(t.e));
}

}  // namespace
}  // namespace tessaly
