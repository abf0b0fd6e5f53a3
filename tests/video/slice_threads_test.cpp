// Slice threads: the frames, markers and frame count of every thread count are
// those of one thread, clean pictures are decoded in parallel, and damage that
// breaks the rows goes back to decoding in order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "video/slice.h"

namespace tessaly::test {
namespace {

struct Decoded {
  uint64_t hash = 1469598103934665603ull;
  int frames = 0;
  int64_t markers = 0;
  int64_t parallel = 0, in_order = 0;
  bool operator==(const Decoded& o) const { return hash == o.hash && frames == o.frames && markers == o.markers; }
};

Decoded Decode(const std::vector<std::string>& sources, int threads) {
  TestEngine t(sources);
  t.e.settings.decode_threads = threads;
  t.WholeRange();
  Decoded d;
  t.e.raw_frame_sink = [&](uint8_t* const* frame, const PictureInfo&, int) {
    const FrameStores& s = t.e.frames;
    const size_t sizes[3] = {size_t(s.coded_width) * s.coded_height, size_t(s.chroma_width) * s.chroma_height,
                             size_t(s.chroma_width) * s.chroma_height};
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < sizes[p]; ++i) d.hash = (d.hash ^ frame[p][i]) * 1099511628211ull;
    ++d.frames;
  };
  t.e.run.run_mode = kFullRange;
  t.Run();
  d.markers = t.e.stats.ve_markers;
  if (t.e.dec.slice_work) {
    d.parallel = t.e.dec.slice_work->pictures_in_parallel;
    d.in_order = t.e.dec.slice_work->pictures_in_order;
  }
  return d;
}

TEST(SliceThreads, CleanStreamsDecodeInParallelToTheFramesOfOneThread) {
  for (const char* name : {"es_interlaced_420.m2v", "es_field_pictures.m2v", "es_pal_422.m2v", "es_hd1080.m2v",
                           "es_dual_prime.m2v", "vts_multi_1.vob", "ps_mpeg2.mpg"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> src = {FixturePath(name)};
    const Decoded one = Decode(src, 1);
    ASSERT_GT(one.frames, 0);
    for (int threads : {2, 3, 16}) {
      const Decoded d = Decode(src, threads);
      EXPECT_TRUE(d == one) << threads << " threads: " << d.frames << " frames, " << d.markers << " markers";
      EXPECT_GT(d.parallel, 0);
      // At most the last picture, cut short by the end of the file, goes in order.
      EXPECT_LE(d.in_order, 1);
    }
  }
}

// Offsets of the slice start codes (00 00 01 01..AF) in `b`.
std::vector<size_t> SliceStarts(const Bytes& b) {
  std::vector<size_t> v;
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 1 && b[i + 3] <= 0xAF) v.push_back(i);
  return v;
}

// Damage that only decoding in order settles: a row met twice (a slice copied
// after the next), a slice whose row is past the picture, a slice start code
// lost inside the previous slice (that slice then runs on into the next row's
// bits), more zeros before a slice than the gathering keeps, and the file cut
// inside a picture's slices.
TEST(SliceThreads, BrokenRowsAndCutsGiveTheFramesOfOneThread) {
  const Bytes clean = ReadAll(FixturePath("es_interlaced_420.m2v"));
  const std::vector<size_t> s = SliceStarts(clean);
  ASSERT_GT(s.size(), 40u);
  TempDir dir;
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const std::vector<Case> cases = {
      {"row twice",
       [&] {
         Bytes b(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(s[12]));
         b.insert(b.end(), clean.begin() + static_cast<ptrdiff_t>(s[10]), clean.begin() + static_cast<ptrdiff_t>(s[11]));
         b.insert(b.end(), clean.begin() + static_cast<ptrdiff_t>(s[12]), clean.end());
         return b;
       }},
      {"row past the picture",
       [&] {
         Bytes b = clean;
         b[s[20] + 3] = 0xAF;
         return b;
       }},
      {"start code lost",
       [&] {
         Bytes b = clean;
         b[s[30] + 2] = 0x81;
         return b;
       }},
      {"9 MiB of zeros before a slice",
       [&] {
         Bytes b(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(s[25]));
         b.resize(b.size() + (9 << 20), 0);
         b.insert(b.end(), clean.begin() + static_cast<ptrdiff_t>(s[25]), clean.end());
         return b;
       }},
      {"cut in a picture", [&] { return Bytes(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(s[s.size() - 3]) + 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> src = {dir.Write(std::string(c.name) + ".m2v", c.make())};
    const Decoded one = Decode(src, 1);
    for (int threads : {2, 4, 8}) {
      const Decoded d = Decode(src, threads);
      EXPECT_TRUE(d == one) << threads << " threads: " << d.frames << " frames, " << d.markers << " markers; one: "
                            << one.frames << ", " << one.markers;
      EXPECT_GE(d.in_order, 1);
    }
  }
}

}  // namespace
}  // namespace tessaly::test
