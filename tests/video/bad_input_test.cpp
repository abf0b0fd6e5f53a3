// Malformed sources end the run with an end code or a clear message; the sanitizer
// build runs these too, so reads outside a buffer show up as failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

Bytes Es() {
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPBBPBBIBBPBB")) pictures.push_back({type, 3, 1, 0, 0, 900});
  Bytes es = MakeStream(pictures);
  es.resize(es.size() + 3 * kSectorSize, 0);
  return es;
}

// Packs like MakeProgramStream, with the video PES headers written by `video`.
Bytes ProgramStreamWith(const Bytes& es, const std::function<Bytes(const Bytes&)>& video, int chunk = 1000) {
  Bytes out;
  for (size_t pos = 0; pos < es.size(); pos += static_cast<size_t>(chunk)) {
    Bytes pack = PackHeader();
    const size_t n = std::min<size_t>(static_cast<size_t>(chunk), es.size() - pos);
    const Bytes v = video(Bytes(es.begin() + static_cast<long>(pos), es.begin() + static_cast<long>(pos + n)));
    pack.insert(pack.end(), v.begin(), v.end());
    out.insert(out.end(), pack.begin(), pack.end());
  }
  out.resize(out.size() + 3 * kSectorSize, 0xFF);
  return out;
}

Bytes Ts(const Bytes& es, int pid, bool bad_adaptation) {
  Bytes out;
  size_t pos = 0;
  bool first = true;
  while (pos < es.size()) {
    if (bad_adaptation) {
      // adaptation_field_control 3 with a length past the end of the packet
      Bytes p = {0x47, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 0x30, 200};
      p.resize(188, 0x00);
      out.insert(out.end(), p.begin(), p.end());
      // a PES header whose header data length runs past the packet
      Bytes q = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid), 0x10,
                 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0xF0};
      q.resize(188, 0x47);
      out.insert(out.end(), q.begin(), q.end());
      // a video packet that ends a few bytes into a PES start
      Bytes t = {0x47, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 0x30, 178};
      t.resize(183, 0xFF);
      for (uint8_t b : {0x00, 0x00, 0x01, 0xE0, 0x00}) t.push_back(b);
      out.insert(out.end(), t.begin(), t.end());
    }
    Bytes p = {0x47, static_cast<uint8_t>((first ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid), 0x10};
    if (first) {
      for (uint8_t b : {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}) p.push_back(b);
      first = false;
    }
    const size_t n = std::min(188 - p.size(), es.size() - pos);
    p.insert(p.end(), es.begin() + static_cast<long>(pos), es.begin() + static_cast<long>(pos + n));
    pos += n;
    p.resize(188, 0xFF);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct Outcome {
  int end_code;
  std::string fatal;
  std::vector<std::string> groups;
  bool source_open;
};

Outcome IndexOf(const std::vector<Bytes>& files, const std::string& suffix = ".bin") {
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) paths.push_back(dir.Write(std::to_string(i) + suffix, files[i]));
  TestEngine t(paths);
  const std::string project = t.SaveProject(dir);
  return {t.e.run.end_code, t.e.run.fatal_error, GroupLines(project), t.e.run.source_open != 0};
}

TEST(BadInput, NoSequenceHeaderGarbageAndTinyFilesEndAtTheEndOfTheSources) {
  std::mt19937 rng(7);
  Bytes garbage(300000);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  for (const Bytes& data : {ReadAll(FixturePath("es_no_sequence.bin")), garbage, Bytes{}, Bytes{0x47},
                            Bytes(kSectorSize, 0x00)}) {
    const Outcome o = IndexOf({data});
    EXPECT_EQ(o.end_code, kEndOfSources) << data.size();
    EXPECT_EQ(o.fatal, "");
    EXPECT_TRUE(o.groups.empty());
  }
  // Sync bytes every 188 bytes make a transport stream: one that ends without video
  // on the video PID says so, however short it is.
  const Outcome ts = IndexOf({Bytes(5 * kSectorSize, 0x47)});
  EXPECT_EQ(ts.fatal, "No video on PID 11; the program tables of this stream name no MPEG-2 video");
  EXPECT_TRUE(ts.groups.empty());
}

TEST(BadInput, ReadErrorEndsTheRunWithAMessage) {
  // A regular file whose every read fails (EIO at offset 0).
  TempDir dir;
  TestEngine t({"/proc/self/mem"});
  const std::string project = t.SaveProject(dir);
  EXPECT_EQ(t.e.run.fatal_error, "Cannot read /proc/self/mem");
  ASSERT_EQ(t.window.messages.size(), 1u);
  EXPECT_EQ(t.window.messages[0], "Error: Cannot read /proc/self/mem");
  EXPECT_EQ(t.window.idle_menus, 1);  // the run still ended through EndRun
}

TEST(BadInput, HugePictureSizeIsRefusedWithAMessage) {
  BitWriter w;
  PutSequence(w, 0x3FFF, 0x3FFF, 4);
  PutGop(w);
  PutPicture(w, {'I'});
  Bytes data = w.data();
  data.resize(4 * kSectorSize, 0);
  const Outcome o = IndexOf({data});
  EXPECT_NE(o.fatal.find("Unsupported picture size"), std::string::npos) << o.fatal;
}

TEST(BadInput, TruncatedLastFileKeepsEverythingBeforeTheCut) {
  Bytes second = ReadAll(SamplePath("VTS_01_2.VOB"));
  second.resize(700001);
  const Outcome cut = IndexOf({ReadAll(SamplePath("VTS_01_1.VOB")), second}, ".VOB");
  EXPECT_EQ(cut.end_code, kEndOfSources);
  EXPECT_GE(cut.groups.size(), 14u);
}

TEST(BadInput, PesHeaderQuirksGiveTheSameIndex) {
  const Bytes es = Es();
  const Outcome clean = IndexOf({ProgramStreamWith(es, [](const Bytes& v) { return PesPacket(0xE0, v, true); })});
  ASSERT_EQ(clean.groups.size(), 2u);
  // A PTS flag with only two header bytes: the two bytes are stepped over.
  const Outcome short_pts = IndexOf({ProgramStreamWith(es, [](const Bytes& v) {
    Bytes p = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>((v.size() + 5) >> 8), static_cast<uint8_t>(v.size() + 5),
               0x80, 0x80, 0x02, 0x21, 0x00};
    for (uint8_t b : v) p.push_back(b);
    return p;
  })});
  EXPECT_EQ(short_pts.groups, clean.groups);
  // Empty video payloads and a packet shorter than its own header between the real ones.
  const Outcome empty = IndexOf({ProgramStreamWith(es, [](const Bytes& v) {
    Bytes p = PesPacket(0xE0, {});
    const Bytes lying = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x02, 0x80, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    p.insert(p.end(), lying.begin(), lying.end());
    const Bytes real = PesPacket(0xE0, v);
    p.insert(p.end(), real.begin(), real.end());
    return p;
  }, 900)});
  EXPECT_EQ(empty.groups.size(), 2u);
}

TEST(BadInput, PacketLengthsPastTheEndOfTheSources) {
  const Bytes es = Es();
  for (uint8_t id : {0xE0, 0xBE, 0xBD, 0xBF, 0xC0}) {
    Bytes ps = MakeProgramStream(es, 1000);
    const Bytes tail = {0x00, 0x00, 0x01, id, 0xFF, 0xFF, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80};
    ps.insert(ps.end(), tail.begin(), tail.end());
    ps.resize(ps.size() + 100, 0);
    const Outcome o = IndexOf({ps});
    EXPECT_EQ(o.end_code, kEndOfSources) << int(id);
    EXPECT_EQ(o.groups.size(), 2u) << int(id);
  }
}

TEST(BadInput, Mpeg1ProgramStreamYieldsNoMpeg2PicturesAndNoProject) {
  TempDir dir;
  TestEngine t({FixturePath("ps_mpeg1.mpg")});
  const std::string project = t.SaveProject(dir);
  EXPECT_EQ(t.e.run.fatal_error, "no MPEG-2 sequence header found in the sources");
  EXPECT_EQ(t.e.sequence_extensions, 0);
  EXPECT_TRUE(project.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));  // neither the project nor a temporary file
}

TEST(BadInput, TransportPacketsWhoseFieldsRunPastTheirEndKeepTheStreamInStep) {
  const Bytes es = Es();
  const Outcome clean = IndexOf({Ts(es, 0x11, false)}, ".ts");
  ASSERT_EQ(clean.groups.size(), 2u);
  const Outcome bad = IndexOf({Ts(es, 0x11, true)}, ".ts");
  // Group sectors move with the extra packets; the values do not.
  ASSERT_EQ(bad.groups.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(bad.groups[i].substr(bad.groups[i].find(' ', 4)), clean.groups[i].substr(clean.groups[i].find(' ', 4)));
  // With the default PIDs a stream on another PID has no pictures.
  EXPECT_FALSE(IndexOf({Ts(es, 0x100, false)}, ".ts").source_open);
}

}  // namespace
}  // namespace tessaly::test
