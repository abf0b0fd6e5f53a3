// WAV sources (our RIFF reader), normalization and Process WAV end to end on the
// worker's own entry.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "audio/src/sample_rate.h"
#include "audio/wav/normalize.h"
#include "audio/wav/process_wav.h"
#include "audio/wav/wav_header.h"
#include "audio/wav/wav_output.h"
#include "audio/wav/wav_reader.h"
#include "platform/file.h"
#include "tests/test_support.h"
#include "tests/audio/wav/src_direct.h"

namespace tessaly {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;

// RIFF numbers are little-endian, so the low byte goes out first: 48000 (0xBB80) becomes 80 BB 00
// 00. The shifts give this order on any host.
void Put32(Bytes& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
// 24 would not fit an int. The caller must make sure that four bytes exist at `at`.
uint32_t Le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// The defaults describe 16-bit stereo PCM at 48 kHz. MakeWav writes the fields as they stand and
// derives none from another, so a test that changes channels or bits has to set align too.
struct WavSpec {
  uint16_t tag = 1, channels = 2, align = 4, bits = 16;
  uint32_t rate = 48000;
  uint32_t fmt_size = 16;      // bytes of the "fmt " chunk (zeros after the first 16)
  bool junk_before_fmt = false;
  int64_t data_claim = -1;     // the data size the header says (-1: the true one)
};

// A WAV file as other programs write it.
Bytes MakeWav(const Bytes& pcm, const WavSpec& s = {}) {
  Bytes b;
  Id(b, "RIFF");
  Put32(b, 0);
  Id(b, "WAVE");
  // RIFF chunks start at even offsets, so a chunk of 3 bytes takes 4 in the file while its size
  // field still says 3. A reader that skips just 3 would look for the next id one byte early.
  if (s.junk_before_fmt) {  // an odd-sized chunk, padded
    Id(b, "LIST");
    Put32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c', 0});
  }
  Id(b, "fmt ");
  Put32(b, s.fmt_size);
  // The byte rate is derived from rate and align: 48000 * 4 = 192000 for the defaults.
  Put16(b, s.tag), Put16(b, s.channels), Put32(b, s.rate), Put32(b, s.rate * s.align), Put16(b, s.align),
      Put16(b, s.bits);
  for (uint32_t i = 16; i < s.fmt_size; ++i) b.push_back(0);
  Id(b, "data");
  Put32(b, s.data_claim >= 0 ? uint32_t(s.data_claim) : uint32_t(pcm.size()));
  b.insert(b.end(), pcm.begin(), pcm.end());
  // The RIFF size counts what follows its own 8 bytes, so it can be set only once everything is
  // appended: 400 bytes of samples after a 44-byte header give 436. It comes from the real length,
  // so a false data_claim leaves it correct.
  const uint32_t riff = uint32_t(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  return b;
}

// Two bytes per sample in the order given, so interleaved left and right samples become 4-byte
// frames.
Bytes Pcm(const std::vector<int16_t>& samples) {
  Bytes b;
  for (int16_t s : samples) Put16(b, uint16_t(s));
  return b;
}

// n frames of a ramp that reaches +-peak.
std::vector<int16_t> Ramp(size_t frames, int peak) {
  // The step of 977 modulo 2 * peak + 1 keeps values within -peak..peak. For a peak of 1000 the
  // samples start -1000, -23, 954, -70. Left and right take alternate values, so swapped channels
  // or a shift by one sample would show up in a comparison.
  std::vector<int16_t> v(frames * 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(int(i * 977 % (2 * peak + 1)) - peak);
  return v;
}

TEST(WavReader, AcceptsOnlyRiffWaveWithAWholeFormatAndData) {
  const Bytes pcm = Pcm(Ramp(100, 1000));
  // `ok` says whether the format is taken, and `data_size` what the layout reader must find, with
  // -1 for a file whose layout cannot be read at all. A mono file has a readable layout (400) and
  // is still refused.
  struct Case { const char* what; Bytes file; bool ok; int64_t data_size; };
  WavSpec mono, eight, hi, deep, flt, rate44, fmt18, fmt40, junk, claim;
  // Each align is channels times bytes per sample, so the headers agree with themselves: 1 * 2 for
  // mono, 2 * 1 for 8-bit, 2 * 3 for 24-bit, 2 * 4 for float. The 400 bytes of samples stay the
  // same in all of them.
  mono.channels = 1, mono.align = 2;
  eight.bits = 8, eight.align = 2;
  hi.rate = 96000;
  deep.bits = 24, deep.align = 6;
  flt.tag = 3, flt.bits = 32, flt.align = 8;
  rate44.rate = 44100;
  fmt18.fmt_size = 18;
  fmt40.fmt_size = 40;  // longer than the record: read as far as it holds
  junk.junk_before_fmt = true;
  // The header claims 1048576 bytes where 400 follow; the size reported must be what the file
  // holds.
  claim.data_claim = 1 << 20;
  Bytes not_wave = MakeWav(pcm);
  std::memcpy(not_wave.data() + 8, "AVI ", 4);
  Bytes not_riff = MakeWav(pcm);
  std::memcpy(not_riff.data(), "RIFX", 4);
  Bytes short_fmt = MakeWav({});  // "fmt " claims more than the file has
  // The file ends inside the format record: 12 bytes of RIFF header, 8 of chunk header and 10 of
  // the 16 bytes promised.
  short_fmt.resize(12 + 8 + 10);
  Bytes no_data = MakeWav(pcm);
  // Offset 36 is the id of the data chunk (12 + 8 + 16). Renamed, it is one more chunk to skip,
  // and the search reaches the end of the file without finding samples.
  std::memcpy(no_data.data() + 36, "fact", 4);
  const Case cases[] = {
      {"48 kHz", MakeWav(pcm), true, 400},
      {"44.1 kHz", MakeWav(pcm, rate44), true, 400},
      {"fmt of 18 bytes", MakeWav(pcm, fmt18), true, 400},
      {"fmt of 40 bytes", MakeWav(pcm, fmt40), true, 400},
      {"an odd chunk before fmt", MakeWav(pcm, junk), true, 400},
      {"data claims more than the file", MakeWav(pcm, claim), true, 400},
      {"mono", MakeWav(pcm, mono), false, 400},
      {"8-bit", MakeWav(pcm, eight), false, 400},
      {"96 kHz", MakeWav(pcm, hi), false, 400},
      {"24-bit", MakeWav(pcm, deep), false, 400},
      {"float", MakeWav(pcm, flt), false, 400},
      {"not RIFF", not_riff, false, -1},
      {"RIFF without WAVE", not_wave, false, -1},
      {"fmt cut short", short_fmt, false, -1},
      {"no data chunk", no_data, false, -1},
      {"empty", {}, false, -1},
      {"garbage", Bytes(1000, 0xFF), false, -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("in.wav", c.file);
    EXPECT_EQ(CheckWavFormat(path), c.ok) << c.what;
    WavLayout l;
    const WavLayoutError e = ReadWavLayout(path, l);
    // The layout must be readable exactly when a size is expected, so this checks both directions.
    EXPECT_EQ(e == WavLayoutError::None, c.data_size >= 0) << c.what;
    if (c.data_size >= 0) {
      EXPECT_EQ(l.data_size, c.data_size) << c.what;
      // MakeWav puts the samples last, so what follows data_offset must be data_size bytes long.
      // This pins the offset for each header shape, such as 44 for the plain one and 68 with a
      // format record of 40 bytes.
      EXPECT_EQ(ReadAll(path).size() - size_t(l.data_offset), size_t(c.data_size)) << c.what;
    }
    if (!c.ok) {

      // Each refusal carries the same text on supported formats, whether the layout was broken or
      // merely of the wrong kind.
      EXPECT_NE(WavRefusal(path).find(kUnsupportedWavText), std::string::npos) << c.what;
    }
  }
  // A directory can exist and be readable, so it needs a refusal of its own that names the reason,
  // apart from a missing file.
  EXPECT_FALSE(CheckWavFormat(dir.path(".")));
  EXPECT_EQ(WavRefusal(dir.path(".")), "cannot open " + dir.path(".") + ": not a regular file");
  EXPECT_FALSE(CheckWavFormat(dir.path("missing.wav")));
}

TEST(WavReader, FilesAsSoxAndFfmpegWriteThem) {
  // tools/wav-fixtures: taken or refused, and where the samples start.
  struct Case { const char* name; bool ok; int64_t data_offset; };
  // 44 is the smallest offset possible: 12 bytes of RIFF header, 24 of format chunk and 8 of data
  // header. Larger ones come from a longer format record or other chunks ahead of the data, so a
  // reader that assumed 44 would take header bytes for samples.
  const Case cases[] = {
      {"sox_48k.wav", true, 44},       {"sox_44k.wav", true, 44},       {"ffmpeg_48k.wav", true, 78},
      {"sox_mono.wav", false, 44},     {"sox_8bit.wav", false, 44},     {"sox_96k.wav", false, 44},
      {"sox_24bit.wav", false, 80},    {"sox_float.wav", false, 58},    {"ffmpeg_24bit.wav", false, 102},
      {"ffmpeg_5_1.wav", false, 102},
  };
  for (const Case& c : cases) {
    const std::string path = test::FixturePath(std::string("wav/") + c.name);
    EXPECT_EQ(CheckWavFormat(path), c.ok) << c.name;
    WavLayout l;
    // Refused formats must still give a layout. The assertion is fatal because the checks below
    // read `l`.
    ASSERT_EQ(ReadWavLayout(path, l), WavLayoutError::None) << c.name;
    EXPECT_EQ(l.data_offset, c.data_offset) << c.name;
    EXPECT_EQ(l.data_size, int64_t(ReadAll(path).size()) - c.data_offset) << c.name;
  }
}

// The table is indexed by the sample plus 32768: -32768 is entry 0, silence entry 32768 and 32767
// the last entry, 65535.
int16_t Map(const std::array<int16_t, 65536>& t, int s) { return t[size_t(s + 32768)]; }

TEST(Normalization, TablesAndGains) {
  Settings s;
  s.norm_enabled = true;
  s.norm_volume = 100;
  // The gain is volume * 327.68 / peak, so 100 aims the peak at 32768: 32768 / 16384 = 2.0.
  EXPECT_DOUBLE_EQ(NormalizationGain(s, 16384), 2.0);
  EXPECT_DOUBLE_EQ(NormalizationGain(s, 32605), 1.0);  // 1.005 counts as 1.0
  EXPECT_DOUBLE_EQ(NormalizationGain(s, 32767), 1.0);
  EXPECT_NEAR(NormalizationGain(s, 32000), 1.024, 1e-12);  // just past 1.01
  s.norm_volume = 50;
  // 16384 / 32767 is about 0.50002. The tolerance around 1.0 that the lines above test is for
  // small raises.
  EXPECT_LT(NormalizationGain(s, 32767), 1.0);  // lowering is never rounded away
  s.norm_enabled = false;
  EXPECT_DOUBLE_EQ(NormalizationGain(s, 100), 1.0);

  const auto two = NormalizationTable(2.0);
  // The range is not symmetric: -16384 doubled is exactly -32768 and fits, while +16384 doubled is
  // 32768 and has to stop at 32767.
  EXPECT_EQ(Map(two, -16384), -32768);
  EXPECT_EQ(Map(two, 16384), 32767);
  EXPECT_EQ(Map(two, -32768), -32768);
  EXPECT_EQ(Map(two, 100), 200);
  const auto one = NormalizationTable(1.0);
  const auto zero = NormalizationTable(0.0);
  const auto half = NormalizationTable(0.5);
  for (int v = -32768; v < 32768; ++v) {
    ASSERT_EQ(Map(one, v), v);
    ASSERT_EQ(Map(zero, v), 0);
    // -32768 has no positive counterpart; looking up its negation would index one past the end of
    // the table.
    if (v > -32768) {
      ASSERT_EQ(Map(half, v), -Map(half, -v)) << v;  // symmetric
    }
  }
  EXPECT_EQ(Map(half, 3), 2);   // 1.5: halves away from zero
  EXPECT_EQ(Map(half, -3), -2);
}

// Process WAV on the test thread: the job's entries through WavWorker.
struct WavJobRun {
  // Declared first and so destroyed last: the directory outlives the engine and the window that
  // worked in it.
  TempDir dir;
  Engine e;
  RecorderWindow window;
  // The engine points at this object's own window, so a WavJobRun has to stay where it was built.
  WavJobRun() { e.window = &window; }
  std::string Source(const std::string& name, const Bytes& wav) { return dir.Write(name, wav); }
  // Calls the worker directly instead of through StartWavJob, so the results can be read as soon
  // as it returns. The settings are copied into the job here; a test must set them before this
  // call.
  void Run(std::vector<WavJobEntry> entries) {
    e.wav_job.job.entries = std::move(entries);
    e.wav_job.job.settings = e.settings;
    WavWorker(e);
  }
  Bytes Out(const std::string& name) { return ReadAll(dir.path(name)); }
};

// Data after the header of a WAV that declares exactly what it holds.
Bytes Data(const Bytes& w, uint32_t rate) {
  // Checks the header fields by offset (24 sample rate, 28 byte rate, 40 data size, 4 RIFF size)
  // and returns what follows. The sizes must match the finished file, also after a stop, a cut or
  // a conversion.
  EXPECT_GE(w.size(), 44u);
  EXPECT_EQ(Le32(w, 24), rate);
  EXPECT_EQ(Le32(w, 28), rate * 4);
  EXPECT_EQ(Le32(w, 40), w.size() - 44);
  EXPECT_EQ(Le32(w, 4), w.size() - 8);
  return Bytes(w.begin() + 44, w.end());
}

TEST(ProcessWav, DelaysCutOrAddAtTheRightRate) {
  const Bytes pcm = Pcm(Ramp(3000, 9000));
  WavSpec rate44;
  rate44.rate = 44100;
  // `silence` and `cut` are bytes at the output rate: zeros put before the samples, or samples
  // dropped from their start. Precision 0 leaves conversion off.
  struct Case { int precision; bool source44; int32_t delay; const char* name; int64_t silence, cut; uint32_t rate; };
  // At 48 kHz a millisecond is 192 bytes, so 100 ms is 19200. At 44.1 kHz it is 176.4 bytes: -3 ms
  // is 529.2, taken down to 528, which is 132 whole frames. A cut inside a frame would swap or
  // split the samples of all that follows.
  const Case cases[] = {
      {0, false, 0, "clip 48KHz DELAY 0ms compensated.wav", 0, 0, 48000},
      {0, false, 100, "clip 48KHz DELAY 100ms compensated.wav", 19200, 0, 48000},
      {0, false, -10, "clip 48KHz DELAY -10ms compensated.wav", 0, 1920, 48000},
      {0, true, 100, "clip 44.1KHz DELAY 100ms compensated.wav", 17640, 0, 44100},
      {0, true, -10, "clip 44.1KHz DELAY -10ms compensated.wav", 0, 1764, 44100},
      {0, true, -3, "clip 44.1KHz DELAY -3ms compensated.wav", 0, 528, 44100},
      // A 44.1 kHz source with conversion on is only named for it.
      {3, true, -3, "clip 44.1KHz DELAY -3ms compensated.wav", 0, 528, 44100},
  };
  for (const Case& c : cases) {
    WavJobRun r;
    r.e.settings.SRC_Precision = c.precision;
    const std::string in = r.Source("in.wav", MakeWav(pcm, c.source44 ? rate44 : WavSpec{}));
    r.Run({{in, r.dir.path("clip"), c.delay}});
    ASSERT_TRUE(r.e.wav_job.error.empty()) << r.e.wav_job.error;
    const Bytes d = Data(r.Out(c.name), c.rate);
    Bytes want(size_t(c.silence), 0);
    want.insert(want.end(), pcm.begin() + c.cut, pcm.end());
    EXPECT_EQ(d, want) << c.name;
    EXPECT_EQ(r.window.texts[StatItem::Info], "1.00") << c.name;  // normalization off: an exact copy
    EXPECT_EQ(r.window.texts[StatItem::Remaining], "FINISH");
    EXPECT_EQ(r.window.beeps, 1);
  }
  // A cut longer than the data: a header only.
  WavJobRun r;
  // One second is 192000 bytes, and the source holds 12000. The cut has to stop at the end of the
  // data, leaving sizes of 0 and 36 (44 - 8).
  r.Run({{r.Source("in.wav", MakeWav(pcm)), r.dir.path("clip"), -1000}});
  const Bytes w = r.Out("clip 48KHz DELAY -1000ms compensated.wav");
  EXPECT_EQ(w.size(), 44u);
  EXPECT_EQ(Le32(w, 4), 36u);
  EXPECT_EQ(Le32(w, 40), 0u);
  EXPECT_EQ(WavDelayBytes(100, false), 19200);
  // What the dialogs take.
  EXPECT_EQ(WavDelayFromText("-80"), -80);
  // A number out of range, trailing letters or an empty text all give no delay, rather than a
  // clamped value or the digits read so far.
  EXPECT_EQ(WavDelayFromText("20000000"), 0);
  EXPECT_EQ(WavDelayFromText("-10000000"), -10000000);
  EXPECT_EQ(WavDelayFromText("12ms"), 0);
  EXPECT_EQ(WavDelayFromText(""), 0);
  EXPECT_EQ(WavOutputBase("/x/clip.WAV"), "/x/clip");
  EXPECT_EQ(WavOutputBase("clip"), "clip");
  // The list shows the source and its delay but not the output base.
  EXPECT_EQ(WavJobListLine({"/x/in.wav", "clip", -80}), "/x/in.wav -80ms");
  EXPECT_EQ(WavDelayBytes(-3, true), 528);
}

TEST(ProcessWav, NormalizesWhileCopying) {
  struct Case { int volume; int peak; const char* gain; double g; };
  const Case cases[] = {
      {100, 16384, "2.00", 2.0},
      {100, 32605, "1.00", 1.0},  // 1.005 counts as 1.0: copied unchanged
      {0, 9000, "0.00", 0.0},     // volume 0: silence
      {50, 32767, "0.50", 50 * 327.68 / 32767},
  };
  for (const Case& c : cases) {
    WavJobRun r;
    r.e.settings.norm_enabled = true;
    r.e.settings.norm_volume = c.volume;
    // The ramp stays one below the wanted peak, and a single negative sample then supplies it.
    // Index 777 is odd, so the scan has to look at the right channel and at magnitudes to find it.
    std::vector<int16_t> s = Ramp(5000, c.peak - 1);
    s[777] = int16_t(-c.peak);
    const Bytes pcm = Pcm(s);
    r.Run({{r.Source("in.wav", MakeWav(pcm)), r.dir.path("n"), 0}});
    const Bytes d = Data(r.Out("n 48KHz DELAY 0ms compensated.wav"), 48000);
    const auto t = NormalizationTable(c.g);
    std::vector<int16_t> want(s.size());
    for (size_t i = 0; i < s.size(); ++i) want[i] = Map(t, s[i]);
    EXPECT_EQ(d, Pcm(want)) << c.gain;
    if (c.g == 2.0) {

      // The planted peak, -16384, lands exactly on full scale at a gain of 2, with nothing
      // clipped.
      EXPECT_EQ(want[777], -32768);
    }
    EXPECT_EQ(r.window.texts[StatItem::Info], c.gain);
    ASSERT_EQ(r.e.wav_job.outputs.size(), 1u);
    EXPECT_DOUBLE_EQ(r.e.wav_job.outputs[0].gain, c.g);
  }
}

// A failure reached inside a file of the job (here from its progress) ends the job
// with its message on its own thread; the window gets its menus back and the
// engine takes the next job.
TEST(ProcessWav, AFailureInsideAFileEndsTheJobWithItsMessage) {
  WavJobRun r;
  const std::string in = r.Source("in.wav", MakeWav(Pcm(Ramp(200000, 8000))));
  // The progress callback runs inside the work on a file, so this failure starts deep in the job
  // rather than at an open or a write.
  r.window.on_trackbar = [&] { FailRun(r.e, "injected fault"); };
  WavJob job;
  job.entries = {{in, r.dir.path("a"), 0}, {in, r.dir.path("b"), 0}};
  // Started on its own thread this time, since that is where the failure must be caught. The wait
  // has to come before any look at the window or the engine.
  StartWavJob(r.e, job);
  WaitForWorker(r.e);
  ASSERT_EQ(r.window.worker_ended.size(), 1u);
  EXPECT_EQ(r.window.worker_ended[0].end, RunEnd::kFailed);
  EXPECT_EQ(r.window.worker_ended[0].message, "injected fault");
  EXPECT_EQ(r.e.wav_job.error, "injected fault");
  EXPECT_EQ(r.window.wav_job_menus.back(), false);
  EXPECT_TRUE(r.window.accept_drops);
  EXPECT_TRUE(r.e.wav_job.job.entries.empty());
  EXPECT_EQ(r.window.beeps, 0);

  // With the callback still set, the second job would fail as well. The same engine is used again
  // to show that no failure state is left over.
  r.window.on_trackbar = nullptr;
  StartWavJob(r.e, job);
  WaitForWorker(r.e);
  ASSERT_EQ(r.window.worker_ended.size(), 2u);
  EXPECT_EQ(r.window.worker_ended[1].end, RunEnd::kFinished) << r.window.worker_ended[1].message;
  EXPECT_EQ(r.e.wav_job.outputs.size(), 2u);
}

TEST(ProcessWav, TheJobKeepsTheSettingsItStartedWith) {
  // A dialog turns normalization off and the volume down during the peak scan; the
  // gain still comes from the scanned peak at the settings of the start.
  WavJobRun r;
  r.e.settings.norm_enabled = true;
  r.e.settings.norm_volume = 100;
  std::vector<int16_t> s = Ramp(5000, 8000);
  // The ramp reaches 8000 at most, so this sample sets the peak: 32768 / 16384 = 2.0.
  s[11] = 16384;
  // Either change alone would show if the job read the live settings: normalization off gives 1.0,
  // and volume 50 gives 16384 / 16384, also 1.0.
  r.window.on_trackbar = [&] {
    r.e.settings.norm_enabled = false;
    r.e.settings.norm_volume = 50;
  };
  r.Run({{r.Source("in.wav", MakeWav(Pcm(s))), r.dir.path("n"), 0}});
  ASSERT_EQ(r.e.wav_job.outputs.size(), 1u);
  EXPECT_DOUBLE_EQ(r.e.wav_job.outputs[0].gain, 2.0);
  EXPECT_EQ(r.window.texts[StatItem::Info], "2.00");
}

TEST(ProcessWav, ConvertsAt44kAndNormalizesInPlace) {
  // 70000 frames: four halves, the last one short; delay +100 ms.
  const std::vector<int16_t> s = Ramp(70000, 8000);
  const Bytes pcm = Pcm(s);
  for (const bool norm : {false, true}) {
    WavJobRun r;
    r.e.settings.SRC_Precision = 2;
    r.e.settings.norm_enabled = norm;
    r.Run({{r.Source("in.wav", MakeWav(pcm)), r.dir.path("c"), 100}});
    ASSERT_TRUE(r.e.wav_job.error.empty()) << r.e.wav_job.error;
    const Bytes d = Data(r.Out("c 44.1KHz DELAY 100ms compensated.wav"), 44100);
    // The silence is counted at the output rate: 4410 frames of 4 bytes are 17640. The 280000
    // source bytes scale by 147 / 160 to 257250, taken down to whole frames: 257248.
    ASSERT_EQ(d.size(), 17640u + size_t(SrcDeclaredBytes(int64_t(pcm.size()))));
    // The converter fed directly gives the same frames.
    int32_t peak = 0;
    // The converter's flush writes more than the declared size, so the direct result is cut to the
    // length the job kept.
    Bytes want = test::ConvertDirect(2, pcm, d.size() - 17640, &peak);
    // The level is that of the converted samples, which is what the gain must be based on; the
    // filter can change the source's peak.
    EXPECT_EQ(r.e.run.PeakLevel, peak);
    // Normalization comes after conversion, on the rounded 16-bit samples, so the expected bytes
    // are built in the same order.
    if (norm) ApplyNormalizationTable(NormalizationTable(NormalizationGain(r.e.settings, peak)), want.data(), want.size());
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 17640), Bytes(17640, 0));
    EXPECT_EQ(Bytes(d.begin() + 17640, d.end()), want) << norm;
    char gain[16];
    std::snprintf(gain, sizeof gain, "%.2f", NormalizationGain(r.e.settings, peak));
    EXPECT_EQ(r.window.texts[StatItem::Info], norm ? std::string(gain) : "1.00");
    if (norm) {

      // A gain treated as 1.0 would leave the samples alone, and the normalized case would then
      // prove nothing.
      EXPECT_GT(NormalizationGain(r.e.settings, peak), 1.01);
    }
  }
}

TEST(ProcessWav, StopEndsTheFileAfterTheCurrentHalfAndSkipsTheRest) {
  // With normalization on, what was converted is kept as it is.
  for (const bool norm : {false, true}) {
    WavJobRun r;
    r.e.settings.SRC_Precision = 4;
    r.e.settings.norm_enabled = norm;
    const Bytes pcm = Pcm(Ramp(200000, 8000));
    const std::string in = r.Source("in.wav", MakeWav(pcm));
    int halves = 0;
    // Progress is reported once per half here, so the stop arrives while the second half is being
    // handled.
    r.window.on_trackbar = [&] {
      if (++halves == 2) r.e.run.stop_request = 1;
    };
    r.Run({{in, r.dir.path("a"), 0}, {in, r.dir.path("b"), 0}});
    // Two halves are 32768 input frames. At this precision a window reaches 32767 grid points past
    // its centre, so (147 * 32768 - 32767 + 159) / 160 = 29901 frames are complete, or 119604
    // bytes. A flush would have added more, so this also shows that none follows a stop.
    const Bytes d = Data(r.Out("a 44.1KHz DELAY 0ms compensated.wav"), 44100);
    // What two halves gave: every output whose window ends within them.
    EXPECT_EQ(d.size(), size_t((147 * 32768 - 32767 + 159) / 160 * 4)) << norm;
    EXPECT_EQ(halves, 2) << norm;
    EXPECT_FALSE(std::filesystem::exists(r.dir.path("b 44.1KHz DELAY 0ms compensated.wav")));
    EXPECT_EQ(r.window.beeps, 0);
    EXPECT_NE(r.window.texts[StatItem::Remaining], "FINISH");
    // The menus change once at the start of the job and once at its end; a stopped job must give
    // them back like a finished one.
    EXPECT_EQ(r.window.wav_job_menus, (std::vector<bool>{true, false}));
    EXPECT_TRUE(r.window.accept_drops);
    EXPECT_TRUE(r.e.wav_job.job.entries.empty());
  }
}

TEST(ProcessWav, StopDuringANormalizationPassEndsTheFileWithWhatWasCopied) {
  // 3 MiB of data: a chunk of 1 MiB per progress call, the scan's calls first.
  const Bytes pcm = Pcm(Ramp(3 * 262144, 9000));
  // `stop_at` counts progress calls, and `chunks` is the number of MiB that must reach the output.
  struct Case { const char* what; bool norm; int stop_at; bool pause_first; size_t chunks; };
  // Without normalization the copy makes calls 1 to 3. With it, the scan takes calls 1 to 3 and
  // the copy starts at call 4. So a stop at call 2 keeps two chunks or none, and one at call 4
  // keeps one: the chunk in hand is still written.
  const Case cases[] = {
      {"stop in the copy", false, 2, false, 2},
      {"stop in the scan", true, 2, false, 0},
      {"stop in the copy after the scan", true, 4, false, 1},
      {"stop while paused in the copy", false, 1, true, 1},
  };
  for (const Case& c : cases) {
    WavJobRun r;
    r.e.settings.norm_enabled = c.norm;
    const std::string in = r.Source("in.wav", MakeWav(pcm));
    int calls = 0;
    std::thread stopper;
    r.window.on_trackbar = [&] {
      if (++calls != c.stop_at) return;
      if (!c.pause_first) {
        RequestStop(r.e);
        return;
      }
      // The callback runs on the thread doing the copy, which then waits in the pause. The stop
      // must therefore come from another thread, and the short sleep gives the copy time to reach
      // that wait.
      TogglePause(r.e);
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        RequestStop(r.e);
      });
    };
    r.Run({{in, r.dir.path("a"), 0}, {in, r.dir.path("b"), 0}});
    // A joinable std::thread must be joined before it is destroyed, or the program terminates; the
    // three cases without a pause start none.
    if (stopper.joinable()) stopper.join();
    const Bytes d = Data(r.Out("a 48KHz DELAY 0ms compensated.wav"), 48000);
    EXPECT_EQ(d.size(), c.chunks * 1048576) << c.what;
    EXPECT_EQ(calls, int(c.stop_at)) << c.what;  // no chunk after the stop
    // The ramp's first sample is -9000, which makes the peak 9000 and the gain about 3.64. The
    // test sets no volume, so this relies on the default being 100.
    const auto t = NormalizationTable(c.norm ? 100 * 327.68 / 9000 : 1.0);
    Bytes want(pcm.begin(), pcm.begin() + std::ptrdiff_t(d.size()));
    ApplyNormalizationTable(t, want.data(), want.size());
    EXPECT_EQ(d, want) << c.what;
    EXPECT_FALSE(std::filesystem::exists(r.dir.path("b 48KHz DELAY 0ms compensated.wav"))) << c.what;
    EXPECT_EQ(r.window.beeps, 0) << c.what;
  }
}

TEST(ProcessWav, FailuresAreReportedAndEndTheJob) {
  WavJobRun r;
  const Bytes wav = MakeWav(Pcm(Ramp(100, 100)));
  const std::string in = r.Source("in.wav", wav);
  // An output that cannot be created, then one that would have been fine.
  r.Run({{in, r.dir.path("no/such/dir/x"), 0}, {in, r.dir.path("y"), 0}});
  EXPECT_NE(r.e.wav_job.error.find("Cannot create"), std::string::npos);
  // One message for the whole job: the first failure ends it, and the second entry is not tried.
  ASSERT_EQ(r.window.messages.size(), 1u);
  EXPECT_EQ(r.window.beeps, 0);
  EXPECT_FALSE(std::filesystem::exists(r.dir.path("y 48KHz DELAY 0ms compensated.wav")));
  // An output that is its own source is not emptied.
  WavJobRun same;
  // The name is exactly what base "s" with no delay produces at 48 kHz, so source and output are
  // the same path. Creating the output first would empty the source before it was read.
  const std::string self = same.Source("s 48KHz DELAY 0ms compensated.wav", wav);
  same.Run({{self, same.dir.path("s"), 0}});
  EXPECT_NE(same.e.wav_job.error.find("is one of the sources"), std::string::npos) << same.e.wav_job.error;
  EXPECT_EQ(ReadAll(self), wav);
  // An output another run is writing is left alone.
  WavJobRun locked;
  const std::string busy = locked.dir.Write("l 48KHz DELAY 0ms compensated.wav", wav);
  std::string why;
  // The descriptor stays open throughout the job, standing for another run in the middle of
  // writing. Closing it earlier would let the job take the file.
  const int fd = OpenOutputFd(busy, {}, &why);
  ASSERT_GE(fd, 0) << why;
  locked.Run({{locked.Source("in.wav", wav), locked.dir.path("l"), 0}});
  ::close(fd);
  EXPECT_NE(locked.e.wav_job.error.find("is being written by another run"), std::string::npos)
      << locked.e.wav_job.error;
  // A source that went away after it was added.
  WavJobRun q;
  q.Run({{q.dir.path("gone.wav"), q.dir.path("z"), 0}});
  EXPECT_NE(q.e.wav_job.error.find("Cannot open"), std::string::npos);
  // A full disk.
  if (std::filesystem::exists("/dev/full")) {
    WavJobRun f;
    // /dev/full can be opened but refuses each write for lack of space. The link sits at the name
    // the job will build, so creation succeeds and the failure comes from writing.
    std::filesystem::create_symlink("/dev/full", f.dir.path("full 48KHz DELAY 0ms compensated.wav"));
    f.Run({{f.Source("in.wav", wav), f.dir.path("full"), 0}});
    EXPECT_NE(f.e.wav_job.error.find("Cannot write"), std::string::npos) << f.e.wav_job.error;
    EXPECT_EQ(f.window.beeps, 0);
  }
}

TEST(RunWav, AHeaderThatCannotBeSetTo44kIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  Engine e;
  RecorderWindow window;
  e.window = &window;
  // Any precision above 0 turns conversion on, which is why the header has to be set to 44100.
  // StartWav takes it from the run's settings, not from e.settings.
  e.run_settings.SRC_Precision = 1;
  const std::string name = dir.path("full.wav");
  std::filesystem::create_symlink("/dev/full", name);
  EXPECT_FALSE(StartWav(e, name));
  // A failed start must leave no file behind in the engine, so that later steps do not take it for
  // an open output.
  EXPECT_EQ(e.audio.wav.file, nullptr);
  // Said once (beside the warning that no video time stamp gives the delay).
  const auto said = std::count_if(window.messages.begin(), window.messages.end(), [&](const std::string& m) {
    return m.find("Cannot write " + name) != std::string::npos;
  });
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace tessaly
