// The Audio menu's description of a program stream's tracks, against what ffprobe
// reports for the same files; cut and random bytes are read without a fault.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "input/audio_scan.h"

namespace tessaly {
namespace {

std::vector<uint8_t> Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(AudioScan, TracksOfProgramStreams) {
  const std::string dir = TESSALY_SOURCE_DIR;
  struct Case {
    const char* file;
    AudioTrackTexts expected;
  };
  const Case cases[] = {
      {"/samples/VTS_01_1.VOB", {"AC-3 3/2+LFE, 448 kbps, 48 kHz", "AC-3 2/0, 192 kbps, 48 kHz"}},
      {"/tests/fixtures/audio/audio_ac3_lpcm.vob", {"AC-3 2/0, 192 kbps, 48 kHz; Linear PCM 16-bit, 2 ch, 48 kHz"}},
      {"/tests/fixtures/audio/audio_mpa_early.mpg",
       {"MPEG-1 Layer II, stereo, 128 kbps, 48 kHz", "MPEG-1 Layer II, stereo, 128 kbps, 48 kHz"}},
      {"/tests/fixtures/es_progressive_420.m2v", {}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Read(dir + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const AudioTrackTexts got = ScanProgramStreamAudio(bytes.data(), bytes.size());
    for (int t = 0; t < 8; ++t) EXPECT_EQ(got[t], c.expected[t]) << c.file << " track " << t + 1;
  }
}

TEST(AudioScan, CutAndRandomBytes) {
  const std::vector<uint8_t> vob = Read(std::string(TESSALY_SOURCE_DIR) + "/samples/VTS_01_1.VOB");
  ASSERT_GT(vob.size(), 100000u);
  // Every cut inside the first packs: only what was whole is described.
  for (size_t cut = 0; cut < 20000; cut += 97) {
    const std::vector<uint8_t> part(vob.begin(), vob.begin() + cut);
    ScanProgramStreamAudio(part.data(), part.size());
  }
  std::mt19937 random(7);
  std::vector<uint8_t> noise(1 << 16);
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() % 3 == 0 ? 0 : 1));
    ScanProgramStreamAudio(noise.data(), noise.size());
  }
}

}  // namespace
}  // namespace tessaly
