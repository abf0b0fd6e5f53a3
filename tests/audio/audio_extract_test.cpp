// Audio track extraction over synthetic program streams: names and delays, the
// track rules, the WAV output and bad payloads. The byte-for-byte comparisons with
// ffmpeg on real streams are in check_audio.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <algorithm>

#include "audio/ac3/ac3_decoder.h"
#include "audio/src/sample_rate.h"
#include "tests/audio/wav/src_direct.h"
#include "audio/wav/normalize.h"
#include "audio/wav/wav_header.h"
#include "audio/audio_output.h"
#include "tests/test_support.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kVideoPts = 900000;

Bytes PtsBytes(uint64_t pts) {
  return {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

Bytes Pes(uint8_t id, const Bytes& body, int64_t pts = -1) {
  const size_t length = 3 + (pts >= 0 ? 5 : 0) + body.size();
  Bytes p = {0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x81,
             static_cast<uint8_t>(pts >= 0 ? 0x80 : 0x00), static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0)
    for (uint8_t b : PtsBytes(static_cast<uint64_t>(pts))) p.push_back(b);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Private stream 1: AC-3 (0x80 + t) or linear PCM (0xA0 + t) with their headers.
Bytes Ac3Packet(int track, const Bytes& payload, int64_t pts = -1) {
  return Pes(0xBD, Cat({{static_cast<uint8_t>(0x80 + track), 0x01, 0x00, 0x01}, payload}), pts);
}
Bytes LpcmPacket(int track, const Bytes& payload, int64_t pts = -1) {
  return Pes(0xBD, Cat({{static_cast<uint8_t>(0xA0 + track), 0x01, 0x00, 0x04, 0x00, 0x01, 0x80}, payload}), pts);
}
Bytes MpaPacket(int n, const Bytes& payload, int64_t pts = -1) { return Pes(static_cast<uint8_t>(0xC0 + n), payload, pts); }

// An AC-3 frame header (acmod, frmsizecod) and filler without a sync word.
Bytes Ac3Frame(int acmod, int frmsizecod, size_t size = 200, uint8_t fill = 0x5A) {
  Bytes f(size, fill);
  f[0] = 0x0B;
  f[1] = 0x77;
  f[2] = f[3] = 0x11;
  f[4] = static_cast<uint8_t>(frmsizecod);
  f[5] = 0x40;
  f[6] = static_cast<uint8_t>(acmod << 5);
  return f;
}

// Video packs (every video packet with the same PTS) and, from the second pack on,
// the packets `audio(pack)` returns.
Bytes Stream(const std::function<std::vector<Bytes>(int)>& audio) {
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPBBPBBIBBPBBIBBPBB")) pictures.push_back({type, 3, 1, 0, 0, 900});
  Bytes es = MakeStream(pictures);
  es.resize(es.size() + 2 * kSectorSize, 0);
  Bytes out;
  int pack = 0;
  for (size_t pos = 0; pos < es.size(); pos += 1000, ++pack) {
    Bytes p = PackHeader();
    if (pack > 0)
      for (const Bytes& x : audio(pack)) p.insert(p.end(), x.begin(), x.end());
    const Bytes v = Pes(0xE0, Bytes(es.begin() + static_cast<long>(pos),
                                    es.begin() + static_cast<long>(std::min(pos + 1000, es.size()))),
                        static_cast<int64_t>(kVideoPts));
    p.insert(p.end(), v.begin(), v.end());
    out.insert(out.end(), p.begin(), p.end());
  }
  out.resize(out.size() + 3 * kSectorSize, 0xFF);
  return out;
}

struct Outcome {
  std::vector<std::string> names;  // file names in the directory, sorted, without the project
  std::vector<AudioOutputSummary> outputs;
  std::vector<std::string> messages;
  std::string project;
};

struct AudioRun {
  TempDir dir;
  TestEngine t;
  explicit AudioRun(const Bytes& ps) { t.Open({dir.Write("src.vob", ps)}); }
  Settings& settings() { return t.e.settings; }
  Outcome Project(const std::string& name = "movie") {
    Outcome o;
    o.project = t.SaveProject(dir, name);
    o.outputs = t.e.audio.outputs;
    o.messages = t.window.messages;
    for (const auto& f : fs::directory_iterator(dir.path(".")))
      if (f.path().extension() != ".tpj" && f.path().filename() != "src.vob") o.names.push_back(f.path().filename());
    std::sort(o.names.begin(), o.names.end());
    return o;
  }
  Bytes File(const std::string& name) { return ReadAll(dir.path(name)); }
};

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A WAV whose header declares exactly its data.
void ExpectCompleteWav(const Bytes& w) {
  ASSERT_GE(w.size(), 44u);
  const auto h = WavHeader();
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 4), Bytes(h.begin(), h.begin() + 4));
  EXPECT_EQ(Bytes(w.begin() + 8, w.begin() + 40), Bytes(h.begin() + 8, h.begin() + 40));
  EXPECT_EQ(Le32(w, 40), w.size() - 44);
  EXPECT_EQ(Le32(w, 4), w.size() - 8);
}

TEST(AudioDelay, TruncatesTowardZeroOnTheLow32Bits) {
  struct Case { int64_t audio, video; int32_t ms; } cases[] = {
      {3600, 0, 40}, {0, 4500, -50}, {89, 0, 0}, {0, 89, 0}, {0, 91, -1},
      // A PTS past 2^32 keeps only its low 32 bits: the difference still holds.
      {0x100000000ll + 1800 - 0x100000000ll, 0xFFFFFFFFll - 1799, 40},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AudioDelayMs(static_cast<int32_t>(static_cast<uint32_t>(c.audio)),
                           static_cast<int32_t>(static_cast<uint32_t>(c.video))), c.ms)
        << c.audio << " " << c.video;
}

TEST(WavHeader, CanonicalHeaderAndPatches) {
  const auto h = WavHeader();
  const Bytes want = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                      0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(Bytes(h.begin(), h.end()), want);
  TempDir dir;
  const std::string path = dir.path("x.wav");
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_TRUE(f);
  std::fwrite(h.data(), 1, h.size(), f);
  ASSERT_TRUE(PatchWavRate44k(f));
  EXPECT_EQ(std::ftell(f), 44);
  ASSERT_TRUE(PatchWavSizes(f, 0));
  std::fclose(f);
  const Bytes b = ReadAll(path);
  EXPECT_EQ(Le32(b, 24), 44100u);
  EXPECT_EQ(Le32(b, 28), 176400u);
  EXPECT_EQ(Le32(b, 4), 36u);
  EXPECT_EQ(Le32(b, 40), 0u);
}

// Three garbage bytes before the first sync word; a 3/2 448 kbit/s track.
Bytes Ac3Track0(int64_t audio_pts) {
  return Stream([=](int pack) {
    const Bytes frame = Ac3Frame(7, 30);
    return std::vector<Bytes>{pack == 1 ? Ac3Packet(0, Cat({{1, 2, 3}, frame}), audio_pts) : Ac3Packet(0, frame)};
  });
}

TEST(AudioExtract, DemuxNamesCarryTheDelayAndTheFileStartsAtTheSyncWord) {
  struct Case { int64_t audio_pts; const char* name; } cases[] = {
      {kVideoPts + 3600, "movie AC3 T01 3_2ch 448Kbps DELAY 40ms.ac3"},
      {kVideoPts - 4500, "movie AC3 T01 3_2ch 448Kbps DELAY -50ms.ac3"},
  };
  for (const Case& c : cases) {
    AudioRun r(Ac3Track0(c.audio_pts));
    r.settings().Track_Number = 0;
    r.settings().AC3 = 1;
    const Outcome o = r.Project();
    ASSERT_EQ(o.names, std::vector<std::string>{c.name});
    const Bytes f = r.File(c.name);
    const Bytes frame = Ac3Frame(7, 30);
    ASSERT_EQ(f.size() % frame.size(), 0u);
    for (size_t at = 0; at < f.size(); at += frame.size()) ASSERT_EQ(Bytes(f.begin() + at, f.begin() + at + frame.size()), frame);
    ASSERT_EQ(o.outputs.size(), 1u);
    EXPECT_EQ(o.outputs[0].format, "ac3");
    EXPECT_EQ(o.outputs[0].size, static_cast<int64_t>(f.size()));
  }
}

TEST(AudioExtract, DecodeWritesOneWavWithTheDelayAsSilence) {
  // The decoder adds the samples; the silence (positive delay) or the cut
  // (negative delay, which drops decoded bytes only) is the extraction's.
  struct Case { int64_t audio_pts; size_t zeros; } cases[] = {{kVideoPts + 3600, 7680}, {kVideoPts - 4500, 0}};
  for (const Case& c : cases) {
    AudioRun r(Ac3Track0(c.audio_pts));
    r.settings().Track_Number = 0;
    r.settings().AC3 = 2;
    const Outcome o = r.Project();
    ASSERT_EQ(o.names, std::vector<std::string>{"movie AC3 T01 3_2ch 448Kbps 48KHz.wav"});
    const Bytes w = r.File(o.names[0]);
    ExpectCompleteWav(w);
    EXPECT_EQ(w.size(), 44 + c.zeros);
    EXPECT_EQ(Bytes(w.begin() + 44, w.end()), Bytes(c.zeros, 0));
  }
}

TEST(AudioExtract, TrackSelection) {
  // Tracks 0 and 2, stereo 192 kbit/s and mono 64 kbit/s.
  const Bytes ps = Stream([](int) {
    return std::vector<Bytes>{Ac3Packet(0, Ac3Frame(2, 20), kVideoPts), Ac3Packet(2, Ac3Frame(1, 8), kVideoPts + 900)};
  });
  struct Case { int track, ac3; std::vector<std::string> names; } cases[] = {
      {255, 0, {"movie AC3 T01 2_0ch 192Kbps DELAY 0ms.ac3", "movie AC3 T03 1_0ch 64Kbps DELAY 10ms.ac3"}},
      {2, 1, {"movie AC3 T03 1_0ch 64Kbps DELAY 10ms.ac3"}},
      {255, 2, {}},  // "Decode" with no track selected
      {1, 1, {}},
      {0, 3, {"movie AC3 T01 DELAY 0ms.m4a"}},  // "Decode/Encode": the decoded track coded, the delay in its name
      {255, 3, {}},
  };
  for (const Case& c : cases) {
    AudioRun r(ps);
    r.settings().Track_Number = c.track;
    r.settings().AC3 = c.ac3;
    EXPECT_EQ(r.Project().names, c.names) << c.track << " " << c.ac3;
  }
}

TEST(AudioExtract, PreviewWritesNothingAndALaterSaveDoes) {
  AudioRun r(Ac3Track0(kVideoPts));
  r.settings().Track_Number = 0;
  r.settings().AC3 = 1;
  // A preview: a full-range run with neither output flag.
  r.t.e.run.run_mode = kFullRange;
  r.t.e.run.display = 1;
  r.t.Run();
  EXPECT_TRUE(r.t.e.audio.outputs.empty());
  EXPECT_EQ(r.t.e.demux.format_code[0], kFormatAc3);  // seen, refused
  EXPECT_EQ(std::distance(fs::directory_iterator(r.dir.path(".")), fs::directory_iterator()), 1);
  EXPECT_EQ(r.Project().names, std::vector<std::string>{"movie AC3 T01 3_2ch 448Kbps DELAY 0ms.ac3"});
}

TEST(AudioExtract, ARefusedTrackStaysRefusedForTheRun) {
  const Bytes ps = Stream([](int) {
    return std::vector<Bytes>{Ac3Packet(0, Ac3Frame(2, 20), kVideoPts), MpaPacket(1, {0xFF, 0xFD, 0x10, 0x20}, kVideoPts)};
  });
  AudioRun r(ps);
  r.settings().Track_Number = 0;
  r.settings().AC3 = 1;
  r.settings().MPA = 0;
  r.settings().Channel_Format = 3;  // linear PCM only: the AC-3 and MPEG audio tracks are refused
  int calls = 0;
  r.t.window.on_trackbar = [&] {
    if (++calls == 2) r.t.e.run_settings.Channel_Format = 0;
  };
  const Outcome o = r.Project();
  // The AC-3 track was marked at its first payload and is not started later; the
  // MPEG audio track has no such mark and starts once its format is accepted.
  EXPECT_EQ(o.names, std::vector<std::string>{"movie MPA T02 DELAY 0ms.mpa"});
  EXPECT_EQ(r.t.e.demux.format_code[0], kFormatAc3);
}

TEST(AudioExtract, PayloadsWithoutSyncAreDroppedWithinTheirOwnBytes) {
  // The first payload of each track has no sync word: it is dropped without the
  // search running on into the packets that follow, and the next payload starts
  // the file.
  const Bytes ac3 = Ac3Frame(2, 20);
  const Bytes mpa = {0xFF, 0xFC, 0x44, 0x55, 0x66, 0x77};
  const Bytes ps = Stream([&](int pack) {
    if (pack == 1)
      return std::vector<Bytes>{Ac3Packet(0, Bytes(300, 0x0B), kVideoPts), MpaPacket(1, Bytes(5, 0xFE), kVideoPts)};
    return std::vector<Bytes>{Ac3Packet(0, ac3, kVideoPts + 90 * pack), MpaPacket(1, mpa, kVideoPts + 180 * pack)};
  });
  AudioRun r(ps);
  r.settings().Track_Number = 1;
  r.settings().AC3 = 0;
  const Outcome o = r.Project();
  ASSERT_EQ(o.names, (std::vector<std::string>{"movie AC3 T01 2_0ch 192Kbps DELAY 2ms.ac3", "movie MPA T02 DELAY 4ms.mpa"}));
  const Bytes f = r.File(o.names[0]);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + static_cast<long>(ac3.size())), ac3);
  EXPECT_EQ(f.size() % ac3.size(), 0u);
  const Bytes m = r.File(o.names[1]);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 6), mpa);
  EXPECT_EQ(m.size() % mpa.size(), 0u);
}

// Big-endian samples 0x0102 0x0304 ... from byte `from` on, n bytes.
Bytes BigEndianRamp(size_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((from + i) * 7 + 1);
  return b;
}

TEST(AudioExtract, LinearPcmIsSwappedInWholeSamplePairsWhateverThePayloadSizes) {
  // A payload longer than the 2048-byte buffer, then payloads that split sample
  // pairs between them.
  const std::vector<size_t> sizes = {5000, 1001, 1003, 2, 6, 4096};
  size_t total = 0;
  for (size_t s : sizes) total += s;
  const Bytes ps = Stream([&](int pack) {
    std::vector<Bytes> v;
    if (pack != 1) return v;
    size_t at = 0;
    for (size_t s : sizes) {
      v.push_back(LpcmPacket(0, BigEndianRamp(at, s), at == 0 ? int64_t(kVideoPts) : -1));
      at += s;
    }
    return v;
  });
  AudioRun r(ps);
  r.settings().Track_Number = 0;
  const Outcome o = r.Project();
  ASSERT_EQ(o.names, std::vector<std::string>{"movie LPCM T01 48KHz.wav"});
  const Bytes w = r.File(o.names[0]);
  ExpectCompleteWav(w);
  const Bytes be = BigEndianRamp(0, total);
  Bytes le(total / 4 * 4);
  for (size_t i = 0; i < le.size(); i += 2) {
    le[i] = be[i + 1];
    le[i + 1] = be[i];
  }
  EXPECT_EQ(Bytes(w.begin() + 44, w.end()), le);
}

TEST(AudioExtract, LinearPcmConvertedTo44kIsFlushedDeclaredAndNormalisedAtTheEnd) {
  // 40 ms late: 7680 bytes of silence at 48 kHz become 7056 at 44.1 kHz, written
  // as they are; the PCM goes through the converter.
  const size_t total = 60000;
  const Bytes ps = Stream([&](int pack) {
    std::vector<Bytes> v;
    if (pack == 1) v.push_back(LpcmPacket(0, BigEndianRamp(0, total), int64_t(kVideoPts) + 3600));
    return v;
  });
  const Bytes be = BigEndianRamp(0, total);
  Bytes le(total);
  for (size_t i = 0; i < le.size(); i += 2) le[i] = be[i + 1], le[i + 1] = be[i];
  for (const bool norm : {false, true}) {
    AudioRun r(ps);
    r.settings().Track_Number = 0;
    r.settings().SRC_Precision = 2;
    r.settings().norm_enabled = norm;
    r.settings().norm_volume = 50;
    const Outcome o = r.Project();
    ASSERT_EQ(o.names, std::vector<std::string>{"movie LPCM T01 44.1KHz.wav"});
    const Bytes w = r.File(o.names[0]);
    EXPECT_EQ(Le32(w, 24), 44100u);
    EXPECT_EQ(Le32(w, 28), 176400u);
    const uint32_t declared = 7056 + uint32_t(SrcDeclaredBytes(int64_t(total)));
    EXPECT_EQ(Le32(w, 40), declared);
    EXPECT_EQ(Le32(w, 4), declared + 36);
    // The flush writes the filter's decay and the converted padding beyond it; the
    // file ends with what its header declares.
    ASSERT_EQ(w.size(), 44 + declared);
    EXPECT_EQ(Bytes(w.begin() + 44, w.begin() + 44 + 7056), Bytes(7056, 0));
    int32_t peak = 0;
    Bytes want = ConvertDirect(2, le, declared - 7056, &peak);
    EXPECT_EQ(r.t.e.run.PeakLevel, peak);
    const double gain = NormalizationGain(r.settings(), peak);
    EXPECT_EQ(gain == 1.0, !norm);
    ApplyNormalizationTable(NormalizationTable(gain), want.data(), want.size());
    EXPECT_EQ(Bytes(w.begin() + 44 + 7056, w.begin() + 44 + declared), want) << norm;
  }
}

TEST(AudioExtract, OneWavPerRunWhenAc3AndLinearPcmShareTheTrack) {
  for (bool pcm_first : {true, false}) {
    const Bytes ps = Stream([&](int) {
      std::vector<Bytes> v = {Ac3Packet(0, Ac3Frame(2, 20), kVideoPts), LpcmPacket(0, Bytes(400, 0x11), kVideoPts)};
      if (pcm_first) std::swap(v[0], v[1]);
      return v;
    });
    AudioRun r(ps);
    r.settings().Track_Number = 0;
    r.settings().AC3 = 2;
    const Outcome o = r.Project();
    ASSERT_EQ(o.names, std::vector<std::string>{pcm_first ? "movie LPCM T01 48KHz.wav" : "movie AC3 T01 2_0ch 192Kbps 48KHz.wav"});
    ExpectCompleteWav(r.File(o.names[0]));
  }
}

TEST(AudioExtract, AnOutputThatCannotBeCreatedIsReportedOnceAndTheRunGoesOn) {
  const Bytes ps = Stream([](int) {
    return std::vector<Bytes>{MpaPacket(0, {0xFF, 0xFD, 1, 2}, kVideoPts), LpcmPacket(0, Bytes(400, 0x11), kVideoPts),
                              Ac3Packet(1, Ac3Frame(2, 20), kVideoPts)};
  });
  AudioRun r(ps);
  r.settings().Track_Number = 0;
  r.settings().AC3 = 0;
  r.t.e.audio.output_base = r.dir.path("missing/movie");
  const Outcome o = r.Project();
  EXPECT_TRUE(o.project.ends_with(" 9\n\nFINISHED")) << o.project.substr(o.project.size() - 20);
  ASSERT_EQ(o.messages.size(), 3u);  // MPEG audio, the WAV, AC-3: one each
  for (const std::string& m : o.messages) EXPECT_NE(m.find("Cannot create " + r.dir.path("missing/movie")), std::string::npos) << m;
  EXPECT_TRUE(o.outputs.empty());
}

TEST(AudioExtract, AStoppedRunLeavesItsWavComplete) {
  const Bytes ps = Stream([](int pack) { return std::vector<Bytes>{LpcmPacket(0, BigEndianRamp(0, 800), pack == 1 ? int64_t(kVideoPts) : -1)}; });
  AudioRun r(ps);
  r.settings().Track_Number = 0;
  int calls = 0;
  r.t.window.on_trackbar = [&] {
    if (++calls == 2) RequestStop(r.t.e);
  };
  const Outcome o = r.Project();
  EXPECT_TRUE(o.project.ends_with("INTERRUPTED"));
  ASSERT_EQ(o.names.size(), 1u);
  const Bytes w = r.File(o.names[0]);
  ExpectCompleteWav(w);
  EXPECT_GT(w.size(), 44u);
  EXPECT_LT(w.size(), 44u + 800u * 18);
}

TEST(AudioExtract, AWavAtItsSizeLimitEndsWithAnExactHeaderAndSaysWhatWasDropped) {
  const Bytes ps = Stream([](int pack) { return std::vector<Bytes>{LpcmPacket(0, BigEndianRamp(0, 800), pack == 1 ? int64_t(kVideoPts) : -1)}; });
  AudioRun whole(ps);
  whole.settings().Track_Number = 0;
  const Outcome all = whole.Project();
  ASSERT_EQ(all.names.size(), 1u);
  const Bytes full = whole.File(all.names[0]);
  ASSERT_GT(full.size(), 44u + 3000);

  AudioRun r(ps);
  r.settings().Track_Number = 0;
  r.t.e.audio.wav_max_data = 3000;  // in the middle of a payload
  const Outcome o = r.Project();
  EXPECT_TRUE(o.project.ends_with("FINISHED"));
  const Bytes w = r.File(o.names[0]);
  ExpectCompleteWav(w);
  ASSERT_EQ(w.size(), 44u + 3000);
  EXPECT_EQ(Bytes(w.begin() + 44, w.end()), Bytes(full.begin() + 44, full.begin() + 44 + 3000));
  ASSERT_EQ(o.outputs.size(), 1u);
  EXPECT_EQ(o.outputs[0].size, 44 + 3000);
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_NE(o.messages[0].find("WAV size limit (4 GiB) was reached; the rest of the track is dropped: " +
                               std::to_string(full.size() - 44 - 3000) + " bytes"),
            std::string::npos)
      << o.messages[0];
}

TEST(AudioExtract, InfoRunsAndRunsWithoutABaseWriteNothing) {
  AudioRun r(Ac3Track0(kVideoPts));
  r.settings().AC3 = 0;
  r.t.e.project = ProjectWriter{};
  r.t.e.project.count_only = true;
  r.t.e.run.run_mode = kFullRange;
  r.t.e.run.project_writing = 1;
  r.t.Run();
  EXPECT_TRUE(r.t.e.audio.outputs.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(r.dir.path(".")), fs::directory_iterator()), 1);
}

// A real 2/0 AC-3 track (a fixture) spread over the packs from the fourth on, 700
// bytes per packet; `placed` receives the bytes in the order they went in.
Bytes RealAc3Track(Bytes* placed, int64_t audio_pts = kVideoPts) {
  const Bytes ac3 = ReadAll(std::string(TESSALY_SOURCE_DIR) + "/tests/fixtures/ac3/m20_c1_192.ac3");
  size_t at = 0;
  return Stream([&, audio_pts](int pack) {
    if (pack < 3 || at >= ac3.size()) return std::vector<Bytes>{};
    const Bytes piece(ac3.begin() + long(at), ac3.begin() + long(std::min(at + 700, ac3.size())));
    placed->insert(placed->end(), piece.begin(), piece.end());
    at += piece.size();
    return std::vector<Bytes>{Ac3Packet(0, piece, at == piece.size() ? audio_pts : -1)};
  });
}

// The decoder on its own over the same bytes, in pieces of 1024.
Bytes DecodeAlone(const Bytes& ac3, double pre_scale_gain, int32_t* peak = nullptr) {
  auto d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  d->pre_scale_gain = pre_scale_gain;
  Bytes pcm;
  for (size_t at = 0; at < ac3.size(); at += 1024) {
    const int32_t y = Ac3DecodeBytes(*d, ac3.data() + at, int32_t(std::min<size_t>(1024, ac3.size() - at)), 0, 0, 0);
    pcm.insert(pcm.end(), d->pcm, d->pcm + y);
  }
  if (peak) *peak = d->peak_level;
  return pcm;
}

int32_t PeakOf(const Bytes& pcm, size_t from = 0) {
  int32_t p = 0;
  for (size_t i = from; i + 1 < pcm.size(); i += 2) p = std::max(p, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
  return p;
}

TEST(AudioExtract, DecodedWavHoldsTheTrackAsTheDecoderAloneMakesIt) {
  // With normalization on (at 48 kHz) the run measures the decoded peak; without, not.
  for (const bool norm : {false, true}) {
    Bytes placed;
    AudioRun r(RealAc3Track(&placed, kVideoPts + 900));
    r.settings().Track_Number = 0;
    r.settings().AC3 = 2;
    r.settings().DR_Control = 0;
    r.settings().norm_enabled = norm;
    const Outcome o = r.Project();
    ASSERT_EQ(o.names, std::vector<std::string>{"movie AC3 T01 2_0ch 192Kbps 48KHz.wav"});
    const Bytes w = r.File(o.names[0]);
    ExpectCompleteWav(w);
    Bytes want = Cat({Bytes(10 * 192, 0), DecodeAlone(placed, 1.0)});
    EXPECT_GT(want.size(), 10u * 6144);
    EXPECT_EQ(r.t.e.run.PeakLevel, norm ? PeakOf(want) : 1);
    // The end of the run normalises in place and shows the gain (no damaged frame).
    const double gain = NormalizationGain(r.settings(), r.t.e.run.PeakLevel);
    ApplyNormalizationTable(NormalizationTable(gain), want.data(), want.size());
    EXPECT_EQ(Bytes(w.begin() + 44, w.end()), want);
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", gain);
    EXPECT_EQ(r.t.window.StatText(StatItem::Info), norm ? std::string(text) : "1.00");
    if (norm) {

      EXPECT_GT(gain, 1.01);
    }
  }
}

// Pre-Scale Decision: a measuring run without files, then the gain in the next
// decode; normalization is switched off by the decision.
TEST(AudioExtract, PreScaleDecisionMeasuresThenScalesTheNextDecode) {
  Bytes placed;
  AudioRun r(RealAc3Track(&placed));
  Settings& s = r.settings();
  s.Track_Number = 0;
  s.AC3 = 2;
  s.DR_Control = 0;
  s.norm_enabled = true;
  s.norm_volume = 90;
  int32_t peak = 0;
  DecodeAlone(placed, 1.0, &peak);
  ASSERT_GT(peak, 1000);

  r.t.e.run.run_mode = kFullRange;
  r.t.e.run.pre_scale = 1;
  r.t.Run();
  EXPECT_EQ(r.t.e.run.pre_scale, 0);
  EXPECT_TRUE(r.t.e.audio.outputs.empty());
  EXPECT_EQ(r.t.e.run.PeakLevel, peak);
  const double gain = 90 * 327.68 / peak;
  EXPECT_EQ(r.t.e.audio.pre_scale_gain, gain);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", gain);
  EXPECT_EQ(r.t.window.StatText(StatItem::Info), text);
  EXPECT_TRUE(r.t.e.audio.pre_scale_checked);
  EXPECT_FALSE(s.norm_enabled);

  const Outcome o = r.Project();
  ASSERT_EQ(o.names.size(), 1u);
  const Bytes w = r.File(o.names[0]);
  EXPECT_EQ(Bytes(w.begin() + 44, w.end()), DecodeAlone(placed, gain));
  EXPECT_NEAR(PeakOf(w, 44), 0.9 * 32768, 1.0);  // the peak lands on the volume

  // A source without the selected track: nothing measured, "N.A.", the gain kept.
  s.Track_Number = 3;
  r.t.e.run.run_mode = kFullRange;
  r.t.e.run.pre_scale = 1;
  r.t.Run();
  EXPECT_EQ(r.t.e.run.PeakLevel, 1);
  EXPECT_EQ(r.t.window.StatText(StatItem::Info), "N.A.");
  EXPECT_FALSE(r.t.e.audio.pre_scale_checked);
  EXPECT_EQ(r.t.e.audio.pre_scale_gain, gain);
}

TEST(AudioExtract, ADamagedFrameInTheDecodedTrackShowsTheAudioMarker) {
  Bytes placed;
  Bytes ps = RealAc3Track(&placed);
  // Flip a bit in the middle of the track's fifth frame (768 bytes each).
  const Bytes probe(placed.begin() + 4 * 768 + 300, placed.begin() + 4 * 768 + 316);
  const auto it = std::search(ps.begin(), ps.end(), probe.begin(), probe.end());
  ASSERT_NE(it, ps.end());
  it[8] ^= 0x10;
  AudioRun r(ps);
  r.settings().Track_Number = 0;
  r.settings().AC3 = 2;
  const Outcome o = r.Project();
  ASSERT_EQ(o.names.size(), 1u);
  // Shown while the run decodes; the end of the run shows the gain there.
  EXPECT_NE(std::find(r.t.window.text_log.begin(), r.t.window.text_log.end(),
                      std::pair<StatItem, std::string>(StatItem::Info, "A.E.!")),
            r.t.window.text_log.end());
  // One frame of PCM less than the clean track gives.
  EXPECT_EQ(r.File(o.names[0]).size(), 44 + DecodeAlone(placed, 1.0).size() - 6144);
}

}  // namespace
}  // namespace tessaly::test
