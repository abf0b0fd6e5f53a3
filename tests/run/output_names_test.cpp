// The files a Save AVI, Save Project or Process WAV would replace: numbered AVIs,
// containers, projects and the audio files named after the base, nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/wav/process_wav.h"
#include "project/settings.h"
#include "run/output_names.h"
#include "tests/test_support.h"

namespace tessaly {
namespace {

using test::TempDir;

// Fills a temporary folder with small files and checks which of them the two lookups report as
// about to be replaced. The results are compared as whole vectors, so the order of the names is
// checked as well as the selection. Files that merely resemble an output are there to prove that
// they are left out.
TEST(OutputNames, ExistingRunOutputsByCommandAndSettings) {
  TempDir dir;
  for (const char* n : {"m.01.avi", "m.12.avi", "m.avi", "m.mkv", "m.mp4", "m.tpj", "m.tsn",
                        "m AC3 T01 3_2ch 448Kbps DELAY -5ms.ac3", "m MPA T02 DELAY 0ms.mpa", "m LPCM T01 48KHz.wav",
                        "m AC3 T01 notes.txt", "mx.01.avi", "m.1a.avi", "other.01.avi"})
    dir.Write(n, {1});
  const std::string base = dir.path("m");
  auto names = [&](int container, int track, bool project) {
    Settings s;
    s.Output_Container = container;
    s.Track_Number = track;
    std::vector<std::string> got;
    for (const std::string& f : ExistingRunOutputs(s, base, project))
      got.push_back(std::filesystem::path(f).filename().string());
    return got;
  };
  using V = std::vector<std::string>;
  // LPCM comes before MPA although it was written after it: the expected order is by name, not by
  // creation.
  const V audio = {"m AC3 T01 3_2ch 448Kbps DELAY -5ms.ac3", "m LPCM T01 48KHz.wav", "m MPA T02 DELAY 0ms.mpa"};
  auto with_audio = [&](V v) {
    v.insert(v.begin(), audio.begin(), audio.end());
    return v;
  };
  EXPECT_EQ(names(0, 0, false), with_audio({"m.01.avi", "m.12.avi"}));
  EXPECT_EQ(names(0, 255, false), (V{"m.01.avi", "m.12.avi"}));  // no audio processed
  EXPECT_EQ(names(1, 0, false), with_audio({"m.mkv"}));
  EXPECT_EQ(names(2, 255, false), (V{"m.mp4"}));
  // With project set, the .tpj takes the place of the numbered AVIs, although the container is
  // still 0.
  EXPECT_EQ(names(0, 0, true), with_audio({"m.tpj"}));

  // A base in the current folder names the files as the base does.
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below, before the
  // temporary folder goes away and later tests resolve relative paths.
  std::filesystem::current_path(dir.path(""));
  Settings s;
  s.Track_Number = 255;
  EXPECT_EQ(ExistingRunOutputs(s, "m", false), (V{"m.01.avi", "m.12.avi"}));
  EXPECT_TRUE(ExistingRunOutputs(s, "absent", false).empty());
  std::filesystem::current_path(cwd);
}

TEST(OutputNames, ExistingWavJobOutputsAtEitherRate) {
  TempDir dir;
  dir.Write("a 48KHz DELAY -20ms compensated.wav", {1});
  dir.Write("b 44.1KHz DELAY 0ms compensated.wav", {1});
  WavJob job;
  // Two entries share the base "a" and differ in delay. Only the -20 ms file exists, so the +20 ms
  // entry adds nothing. The input files are never created, as the lookup concerns outputs alone.
  job.entries = {{dir.path("x.wav"), dir.path("a"), -20}, {dir.path("y.wav"), dir.path("a"), 20},
                 {dir.path("z.wav"), dir.path("b"), 0}};
  EXPECT_EQ(ExistingWavJobOutputs(job), (std::vector<std::string>{dir.path("a 48KHz DELAY -20ms compensated.wav"),
                                                                   dir.path("b 44.1KHz DELAY 0ms compensated.wav")}));
}

}  // namespace
}  // namespace tessaly
