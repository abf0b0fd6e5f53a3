// Frame output control: which fields of which decoded frames make each output frame
// (soft pulldown, "Forced FILM", "Swap Field Order"), the first-frame set-up, the
// title, and settings that do not fit the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../test_support.h"
#include "output/codec_output.h"
#include "video/picture.h"

namespace tessaly::test {
namespace {

constexpr int kW = 64, kH = 32;

// An engine with frame stores for a kW x kH 4:2:0 sequence and a sink that keeps
// every output frame.
struct OutputRig {
  Engine e;
  RecorderWindow window;
  std::vector<std::vector<uint8_t>> frames;
  OutputGeometry geometry;
  // Decoded frames: luma of the top field is 2 x id, of the bottom field 2 x id + 1.
  std::vector<uint8_t> planes[3];

  explicit OutputRig(int field_operation, RunMode mode = kFullRange) {
    e.window = &window;
    e.seq.horizontal_size = kW;
    e.seq.vertical_size = kH;
    e.seq.chroma_format = 1;
    e.seq.progressive_sequence = 0;
    InitDecoderGeometry(e);
    e.run_settings.Field_Operation = field_operation;
    e.run_settings.Store_Flag = 2;
    e.run.run_mode = mode;
    e.frame_output.sink = [this](const uint8_t* data, const OutputGeometry& g, int) {
      geometry = g;
      frames.emplace_back(data, data + size_t(g.output_width) * g.output_height * 2);
    };
    planes[0].resize(kW * kH);
    planes[1].assign(kW * kH / 4, 128);
    planes[2].assign(kW * kH / 4, 128);
  }
  // Outputs decoded frame `id` as frame number n with the field flags value v.
  void Feed(int id, int n, int v) {
    for (int r = 0; r < kH; ++r) std::memset(&planes[0][size_t(r) * kW], 2 * id + (r & 1), kW);
    uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    PictureInfo info;
    info.field_flags = v;
    info.progressive_frame = 0;
    WriteFrame(e, p, info, n);
  }
  // The decoded frame ids of an output frame's top and bottom fields (-1 black).
  std::pair<int, int> Fields(size_t k) const {
    const std::vector<uint8_t>& f = frames.at(k);
    auto id = [&](int row) {
      const int y = f[size_t(row) * kW * 2];
      return y == 0 && row == 1 ? -1 : y / 2;
    };
    return {id(0), id(1)};
  }
  std::vector<std::pair<int, int>> AllFields() const {
    std::vector<std::pair<int, int>> out;
    for (size_t k = 0; k < frames.size(); ++k) out.push_back(Fields(k));
    return out;
  }
};

using FieldList = std::vector<std::pair<int, int>>;

TEST(FrameOutput, SoftPulldownMakesFiveFramesOfFour) {
  OutputRig rig(0);
  const int flags[] = {3, 0, 1, 2};  // top_field_first x 2 + repeat_first_field
  for (int id = 1; id <= 4; ++id) rig.Feed(id, id - 1, flags[id - 1]);
  // A; A top with B bottom; B top with C bottom; C; D.
  EXPECT_EQ(rig.AllFields(), (FieldList{{1, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4}}));
  EXPECT_EQ(rig.e.frame_output_state.output_frame_count, 5);
  EXPECT_EQ(rig.window.StatText(StatItem::Info), "T");
  EXPECT_EQ(rig.e.pattern.film_count, 3);
  EXPECT_EQ(rig.e.pattern.video_count, 0);
}

// With both resize passes in YUY2 the pulldown's carried field must survive the
// passes: each output equals the unscaled output frame resized on its own.
TEST(FrameOutput, SoftPulldownThroughBothResizePasses) {
  OutputRig plain(0), resized(0);
  resized.e.run_settings.Picture_Size = {0, 0, 0, 0, kW / 2, kH / 2};
  resized.e.run_settings.Resize_Function = 0;
  const int flags[] = {3, 0, 1, 2};
  for (int id = 1; id <= 4; ++id) {
    plain.Feed(id, id - 1, flags[id - 1]);
    resized.Feed(id, id - 1, flags[id - 1]);
  }
  ASSERT_EQ(resized.frames.size(), 5u);
  const OutputSizes s{kW, kH, kW / 2, kH / 2};
  for (size_t k = 0; k < 5; ++k) {
    std::vector<uint8_t> conv = plain.frames[k], w1(kW * kH * 3), w2(kW * kH * 3);
    Resizers r;
    BuildResizers(r, 2, 0, s);
    ResizeBuffers b;
    b.capacity = conv.size();
    b.yuy2_conversion = conv.data();
    b.horizontal_work = w1.data();
    b.yuy2_resize = w2.data();
    const uint8_t* want = ResizeFrame(r, 2, s, b);
    EXPECT_EQ(resized.frames[k], std::vector<uint8_t>(want, want + resized.frames[k].size())) << "output " << k;
  }
}

TEST(FrameOutput, ForcedFilmKeepsEveryFrameOfAPulldownSource) {
  OutputRig rig(1);
  const int flags[] = {3, 0, 1, 2};
  for (int n = 0; n < 20; ++n) rig.Feed(n % 100 + 1, n, flags[n % 4]);
  ASSERT_EQ(rig.frames.size(), 20u);
  for (size_t k = 0; k < 20; ++k) EXPECT_EQ(rig.Fields(k), std::make_pair(int(k) + 1, int(k) + 1)) << k;
  EXPECT_EQ(rig.e.pattern.video_count, 0);
  EXPECT_EQ(rig.e.pattern.film_count, 19);
  EXPECT_EQ(rig.window.StatText(StatItem::Info), "");  // no field order under "Forced FILM"
}

TEST(FrameOutput, ForcedFilmDropsAndDoublesByTheCadence) {
  struct Case { int flags; std::vector<int> expected_ids; };
  // No repeat flags: frames 2, 7, 12, 17 dropped. All repeated: the third, then every
  // fifth, doubled.
  const Case cases[] = {
      {2, {0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19}},
      {3, {0, 1, 2, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 12, 13, 14, 15, 16, 17, 17, 18, 19}},
  };
  for (const Case& c : cases) {
    OutputRig rig(1);
    for (int n = 0; n < 20; ++n) rig.Feed(n + 1, n, c.flags);
    std::vector<int> ids;
    for (size_t k = 0; k < rig.frames.size(); ++k) {
      EXPECT_EQ(rig.Fields(k).first, rig.Fields(k).second) << "progressive output, frame " << k;
      ids.push_back(rig.Fields(k).first - 1);
    }
    EXPECT_EQ(ids, c.expected_ids) << "flags " << c.flags;
  }
}

TEST(FrameOutput, SwapFieldOrderStartsWithTheFirstFramesOwnFields) {
  OutputRig rig(2);
  for (int n = 0; n < 4; ++n) rig.Feed(n + 1, n, 2);  // top field first, no repeats
  // Top of frame k with the bottom of frame k - 1; the field before the first is
  // not in the stream: the first frame's own bottom field stands in (never black).
  EXPECT_EQ(rig.AllFields(), (FieldList{{1, 1}, {2, 1}, {3, 2}, {4, 3}}));
  EXPECT_EQ(rig.window.StatText(StatItem::Info), "B");
  OutputRig bff(2);
  for (int n = 0; n < 3; ++n) bff.Feed(n + 1, n, 0);  // bottom field first
  EXPECT_EQ(bff.AllFields(), (FieldList{{1, 1}, {1, 2}, {2, 3}}));

  OutputRig single(2, kFirstPicture);  // a single picture shows its own fields
  single.Feed(5, 0, 2);
  EXPECT_EQ(single.AllFields(), (FieldList{{5, 5}}));
}

TEST(FrameOutput, EndCodes) {
  OutputRig rig(0);
  rig.e.run.end_code = 7;  // a decoding error: shown, the frame still goes out
  rig.Feed(1, 0, 2);
  EXPECT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.e.run.end_code, 0);
  EXPECT_GE(rig.e.stats.ve_markers, 1);
  rig.e.run.end_code = kEndOfSources;
  EXPECT_THROW(rig.Feed(2, 1, 2), RunEnded);
  EXPECT_EQ(rig.frames.size(), 1u);
  EXPECT_FALSE(rig.e.frame_output.resizers.horizontal || rig.e.frame_output.resizers.vertical);
}

TEST(FrameOutput, TitleLabels) {
  struct Case { int w, h, cw, ch, resize; const char* tail; };
  const Case cases[] = {
      {720, 480, 720, 480, 0, " 720 x 480 [16X][32X]"},
      {1920, 1088, 1920, 1088, 1, " 1920 x 1088 [32X][32X]"},
      {718, 477, 718, 477, 0, " 718 x 477 [2X][1X]"},
      {640, 480, 720, 480, 1, " 640 x 480 [32X][32X] [Soft Bicubic]"},
      {704, 360, 704, 480, 2, " 704 x 360 [32X][8X] [Precise Bicubic]"},
      {360, 240, 720, 480, 0, " 360 x 240 [8X][16X] [Bilinear]"},
  };
  for (const Case& c : cases) {
    Engine e;
    e.sources.names = {"/video/some dir/VTS_01_1.VOB", "b.vob"};
    e.sources.files.resize(2);
    e.run_settings.Resize_Function = c.resize;
    e.frame_output.geometry = {c.cw, c.ch, c.cw, c.ch, c.w, c.h};
    const std::string title = WindowTitle(e);
    EXPECT_EQ(title, std::string("Tessaly - [1 / 2] VTS_01_1.VOB") + c.tail);
  }
}

TEST(FrameOutput, ClipAndResizeGiveTheOutputSize) {
  OutputRig rig(0);
  rig.e.run_settings.Picture_Size = {2, 2, 8, 8, 16, 12};  // top, bottom, left, right, width and height reductions
  rig.e.run_settings.Resize_Function = 2;
  rig.Feed(1, 0, 2);
  ASSERT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.geometry.clipped_width, 48);
  EXPECT_EQ(rig.geometry.clipped_height, 28);
  EXPECT_EQ(rig.geometry.output_width, 32);
  EXPECT_EQ(rig.geometry.output_height, 16);
  EXPECT_EQ(rig.window.titles.back().substr(rig.window.titles.back().find(" 32 x")), " 32 x 16 [32X][16X] [Precise Bicubic]");
}

TEST(FrameOutput, WithoutAKernelTheReductionsAreIgnored) {
  OutputRig rig(0);
  rig.e.run_settings.Picture_Size = {2, 2, 8, 8, 1000, -1000};  // reductions no kernel could apply
  rig.e.run_settings.Resize_Function = 7;                      // as only an edited file can hold it
  rig.Feed(1, 0, 2);
  ASSERT_EQ(rig.frames.size(), 1u) << rig.e.run.fatal_error;
  EXPECT_EQ(rig.geometry.output_width, kW - 16);
  EXPECT_EQ(rig.geometry.output_height, kH - 4);
  EXPECT_FALSE(rig.e.frame_output.resizers.horizontal || rig.e.frame_output.resizers.vertical);
}

TEST(FrameOutput, PictureSizesThatDoNotFit) {
  struct Case { PictureSize p; bool fits; };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, true},
      {{240, 240, 0, 0, 0, 0}, false},    // clips as tall as the picture
      {{0, 0, 400, 400, 0, 0}, false},    // wider than it
      {{0, 0, 8, 8, 704, 0}, false},      // reduced to nothing
      {{0, 0, 3, 5, 0, 0}, true},         // odd clips, even width
      {{0, 0, 3, 0, 0, 0}, false},        // odd clipped width
      {{1, 0, 0, 0, 0, 3}, true},         // odd heights are fine
      {{56, 56, 0, 0, 0, -112}, true},    // scaled up to the coded height (autosizing square pixels)
      {{0, 0, 8, 8, -32, 0}, false},      // scaled up past the coded width
      {{0, 0, 0, 0, 0, -2}, false},       // past the coded height
      {{-2, 2, 0, 0, 0, 0}, false},       // negative clip
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPictureSize(c.p, 720, 480).empty(), c.fits) << CheckPictureSize(c.p, 720, 480);

  OutputRig rig(0);
  rig.e.run_settings.Picture_Size = {0, 0, 40, 40, 0, 0};
  EXPECT_THROW(rig.Feed(1, 0, 2), RunEnded);
  EXPECT_TRUE(rig.frames.empty());
  EXPECT_NE(rig.e.run.fatal_error.find("does not fit a 64 x 32 picture"), std::string::npos);
}

TEST(FrameOutput, RedrawShowsTheLastPictureWithNewSettings) {
  OutputRig rig(0);
  rig.Feed(3, 0, 2);
  rig.frames.clear();
  RedrawFrame(rig.e);  // no run has ended yet: nothing
  EXPECT_TRUE(rig.frames.empty());
  rig.e.run.worker_started = true;
  std::memcpy(rig.e.frames.backward[0], rig.planes[0].data(), rig.planes[0].size());
  std::memset(rig.e.frames.backward[1], 128, kW * kH / 4);
  std::memset(rig.e.frames.backward[2], 128, kW * kH / 4);
  rig.e.dec.newer.field_flags = 2;
  rig.e.settings.Luminance = {256, 0};  // doubles the luma
  RedrawFrame(rig.e);
  ASSERT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.frames[0][0], 12);
  EXPECT_EQ(rig.frames[0][kW * 2], 14);
  EXPECT_EQ(rig.e.run.display, 1);

  rig.e.settings.Picture_Size = {0, 0, 40, 40, 0, 0};  // does not fit: a message, no frame
  RedrawFrame(rig.e);
  EXPECT_EQ(rig.frames.size(), 1u);
  EXPECT_EQ(rig.window.messages.size(), 1u);
}

TEST(FrameOutput, AspectPresetAtTheFirstFrame) {
  // A 4:3 720 x 480 source as "Cinema 2.35:1": clips 96 and 96, output height 272.
  // A square-pixel source (aspect code 1) keeps its 3:2 picture: as "TV 4:3" no clip,
  // 424 lines; the automatic preset (4) opens it Free, and a 16:9 source as TV 4:3.
  struct Case { int preset; bool pending; PictureSize want; int aspect = 2; int after = -1; };
  for (const Case& c : {Case{3, true, {96, 96, 0, 0, 0, 16}}, Case{4, false, {0, 0, 0, 0, 0, 0}, 1, 0},
                        Case{4, false, {0, 0, 0, 0, 0, 120}, 3, 1}, Case{2, false, {0, 0, 0, 0, 0, 0}},
                        Case{1, true, {0, 0, 0, 0, 0, 56}, 1}}) {
    Engine e;
    RecorderWindow window;
    e.window = &window;
    e.seq.horizontal_size = 720;
    e.seq.vertical_size = 480;
    e.seq.chroma_format = 1;
    e.seq.aspect_ratio_information = c.aspect;
    InitDecoderGeometry(e);
    e.aspect_preset = c.preset;
    e.frame_output.autosize_at_first_frame = c.pending;
    e.frame_output.count_only = true;
    std::vector<uint8_t> y(720 * 480), ch(720 * 240, 128);
    uint8_t* p[3] = {y.data(), ch.data(), ch.data()};
    WriteFrame(e, p, PictureInfo{}, 0);
    const PictureSize& s = e.run_settings.Picture_Size;
    EXPECT_EQ(std::vector<int>({s.ClipTop, s.ClipBottom, s.HeightReduction}),
              std::vector<int>({c.want.ClipTop, c.want.ClipBottom, c.want.HeightReduction})) << c.preset;
    EXPECT_EQ(e.aspect_preset, c.after >= 0 ? c.after : c.preset);
    EXPECT_TRUE(e.run.fatal_error.empty()) << e.run.fatal_error;
    EXPECT_EQ(e.frame_output.geometry.output_height, 480 - s.ClipTop - s.ClipBottom - s.HeightReduction);
  }
}

// Save AVI runs through the engine: a cancelled choice writes nothing; a write that
// fails ends the run with the error shown and without "FINISH".
TEST(AviOutput, CancelledChoiceAndFailedWrites) {
  TempDir dir;
  struct Case { bool cancel; std::string base; bool finished; };
  for (const Case& c : {Case{true, dir.path("cancel"), true}, Case{false, dir.path("no/such/folder/x"), false},
                        Case{false, dir.path("fine"), true}}) {
    TestEngine t({FixturePath("es_progressive_420.m2v")});
    if (!c.cancel) t.window.compressor = CompressorChoice{"ffv1"};
    t.e.avi.output_base = c.base;
    t.WholeRange();
    t.e.run.run_mode = kFullRange;
    t.e.run.avi_output = 1;
    t.Run();
    EXPECT_EQ(t.window.compressor_dialogs, 1) << c.base;
    EXPECT_EQ(t.window.StatText(StatItem::Remaining) == "FINISH", c.finished) << c.base;
    EXPECT_EQ(t.window.beeps, c.finished ? 1 : 0) << c.base;
    EXPECT_EQ(std::filesystem::exists(c.base + ".01.avi"), !c.cancel && c.finished) << c.base;
    if (!c.finished) {
      EXPECT_NE(t.e.run.fatal_error.find("Cannot create"), std::string::npos) << t.e.run.fatal_error;
      EXPECT_EQ(t.window.StatText(StatItem::Info), t.e.run.fatal_error);
      EXPECT_EQ(t.window.messages.size(), 1u);
    }
    const CodecOutput* codec = CodecOutputOf(t.e);
    ASSERT_NE(codec, nullptr);
    EXPECT_FALSE(codec->avi.writer.IsOpen());
    EXPECT_FALSE(codec->avi.compressing);
  }
}

// Many small frames: their chunk headers and index entries would carry a file past
// the size limit before the frame data reached the split; the file is closed in time.
TEST(AviOutput, SplitsBeforeTheFileSizeLimit) {
  TempDir dir;
  TestEngine t({FixturePath("es_progressive_420.m2v")});
  t.window.compressor = CompressorChoice{"uncompressed"};
  t.e.avi.output_base = dir.path("limit");
  t.e.avi.max_file_bytes = (1 << 20) + 700000;  // room for a few 352 x 240 YUY2 frames
  t.WholeRange();
  t.e.run.run_mode = kFullRange;
  t.e.run.avi_output = 1;
  t.Run();
  EXPECT_TRUE(t.e.run.fatal_error.empty()) << t.e.run.fatal_error;
  ASSERT_GT(t.e.avi.files.size(), 3u);
  int64_t frames = 0;
  for (const AviFileSummary& f : t.e.avi.files) {
    EXPECT_LE(int64_t(std::filesystem::file_size(f.name)), t.e.avi.max_file_bytes) << f.name;
    EXPECT_GT(f.frames, 0) << f.name;
    frames += f.frames;
  }
  EXPECT_EQ(frames, t.e.frame_output_state.output_frame_count);
}

// The engine reaches the saved files only through its output sink: a sink of the
// front end's own sees every output frame between one Open and one Close, and the
// run's end once; an engine given none fails Save AVI with a message and writes
// nothing.
class RecordingSink final : public OutputSink {
 public:
  std::vector<std::string> calls;
  int frames = 0;
  void BeginRun(Engine&) override { calls.push_back("begin"); }
  void Open(Engine& e, int n) override {
    calls.push_back("open " + std::to_string(n));
    e.frame_output_state.new_file = 0;
  }
  void Frame(Engine&, const uint8_t*) override { ++frames; }
  void SplitPoint(Engine&) override {}
  bool Close(Engine&) override { return calls.push_back("close"), true; }
  void Finish(Engine&) override { calls.push_back("finish"); }
  bool HasContainer() const override { return false; }
  int AddAudioTrack(Engine&, ContainerAudio, const std::string&, int32_t, int, int) override { return -1; }
  void WriteAudio(int, const uint8_t*, int64_t) override {}
  void WriteSubtitle(int, const uint8_t*, int64_t, int64_t, int64_t) override {}
  std::string EncodeRefusal(EncodedAudio, int, bool) const override { return {}; }
  bool EncodeWavFile(const std::string&, int64_t, int64_t, int, EncodedAudio, const std::string&,
                     const std::vector<FileIdentity>&, std::string*) override {
    return false;
  }
};

TEST(AviOutput, TheEngineSavesThroughItsSink) {
  TempDir dir;
  {
    TestEngine t({FixturePath("es_progressive_420.m2v")});
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink& sink = *owned;
    t.e.save_sink = std::move(owned);
    t.e.avi.output_base = dir.path("own");
    t.WholeRange();
    t.e.run.run_mode = kFullRange;
    t.e.run.avi_output = 1;
    t.Run();
    EXPECT_TRUE(t.e.run.fatal_error.empty()) << t.e.run.fatal_error;
    EXPECT_GT(sink.frames, 0);
    EXPECT_EQ(sink.frames, t.e.frame_output_state.output_frame_count);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"begin", "open 0", "close", "finish"}));
  }
  {
    TestEngine t({FixturePath("es_progressive_420.m2v")});
    t.e.save_sink.reset();
    t.window.compressor = CompressorChoice{"ffv1"};
    t.e.avi.output_base = dir.path("none");
    t.WholeRange();
    t.e.run.run_mode = kFullRange;
    t.e.run.avi_output = 1;
    t.Run();
    EXPECT_NE(t.e.run.fatal_error.find("no codec library"), std::string::npos) << t.e.run.fatal_error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path(""))) << "a file was written without a sink";
    // Nor does a run that would code audio start.
    t.e.settings.AC3 = kAc3DecodeEncode;
    t.e.settings.Track_Number = 0;
    ApplyRunRequest(t.e, CurrentRequest(t.e));
    t.e.run.avi_output = 1;
    EXPECT_NE(AudioEncodeRefusal(t.e).find("no codec library"), std::string::npos);
  }
}

// The index of an AVI file: (size, key) of each sample.
std::vector<std::pair<uint32_t, bool>> AviIndex(const std::string& path) {
  const Bytes d = ReadAll(path);
  auto u32 = [&](size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
  std::vector<std::pair<uint32_t, bool>> index;
  for (size_t at = 12; at + 8 <= d.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
    if (std::memcmp(&d[at], "idx1", 4) != 0) continue;
    for (size_t k = 0; k + 16 <= u32(at + 4) && at + 8 + k + 16 <= d.size(); k += 16)
      index.push_back({u32(at + 8 + k + 12), (u32(at + 8 + k + 4) & 0x10) != 0});
  }
  return index;
}

// The figures of a split, compressed run (the statistics' key frames, the files'
// frames and bytes) are those of the files written, and the same whether the
// compression follows the worker on its thread or runs on the worker.
TEST(AviOutput, CountersAreThoseOfTheFilesPipelinedOrNot) {
  std::vector<std::vector<std::pair<uint32_t, bool>>> serial;
  for (bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined);
    TempDir dir;
    TestEngine t({FixturePath("es_progressive_420.m2v")});
    t.window.compressor = CompressorChoice{"mpeg4", 4};
    t.e.avi.output_base = dir.path("count");
    t.e.avi.split_bytes = 60000;
    t.e.avi.pipelined = pipelined;
    t.WholeRange();
    t.e.run.run_mode = kFullRange;
    t.e.run.avi_output = 1;
    t.Run();
    EXPECT_TRUE(t.e.run.fatal_error.empty()) << t.e.run.fatal_error;
    EXPECT_EQ(CodecOutputOf(t.e)->avi.pipeline, nullptr);  // no thread outlives the run
    ASSERT_GT(t.e.avi.files.size(), 2u);
    int64_t frames = 0, keys = 0;
    std::vector<std::vector<std::pair<uint32_t, bool>>> indexes;
    for (const AviFileSummary& f : t.e.avi.files) {
      const auto index = AviIndex(f.name);
      int64_t bytes = 0;
      for (auto& [size, key] : index) bytes += size, keys += key;
      EXPECT_EQ(f.frames, int64_t(index.size())) << f.name;
      EXPECT_EQ(f.bytes, bytes) << f.name;
      ASSERT_FALSE(index.empty());
      EXPECT_TRUE(index[0].second) << f.name << " starts with a key frame";
      frames += f.frames;
      indexes.push_back(index);
    }
    EXPECT_EQ(frames, t.e.frame_output_state.output_frame_count);
    EXPECT_EQ(t.e.frame_output_state.key_frames, keys);
    if (pipelined) {
      EXPECT_EQ(indexes, serial);
    }
    serial = indexes;
  }
}

TEST(AviOutput, StreamRate) {
  struct Case { float rate; int field_operation; uint32_t want; };
  for (const Case& c : {Case{float(30000.0 / 1001.0), 0, 29970}, Case{float(30000.0 / 1001.0), 1, 23976},
                        Case{25.0f, 0, 25000}, Case{25.0f, 1, 20000}, Case{float(24000.0 / 1001.0), 0, 23976}})
    EXPECT_EQ(AviRate(c.rate, c.field_operation), c.want) << c.rate << " " << c.field_operation;
}

}  // namespace
}  // namespace tessaly::test
