// The header layer: size extensions, frame rates, quantiser matrices, sequence
// ends, and where the end of the range stops a run.
#include <gtest/gtest.h>

#include <memory>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// Runs the header layer over `es` up to the n-th picture header.
std::unique_ptr<TestEngine> HeadersUpTo(TempDir& dir, Bytes es, int pictures) {
  es.resize(es.size() + 3 * kSectorSize, 0);
  auto t = std::make_unique<TestEngine>(std::vector<std::string>{dir.Write("h.m2v", es)});
  PositionReader(t->e, 0, 0);
  InitializeBuffer(t->e.bs);
  t->e.range.end = {0, int64_t(1) << 40};
  for (int i = 0; i < pictures; ++i) GetHeader(t->e);
  return t;
}

TEST(Headers, SizeExtensionsAndFrameRates) {
  struct Case { int width, code, n, d; bool mpeg1_second; int want_width; float want_rate; };
  // 720 with horizontal_size_extension 1 is 4816; a later sequence header without
  // an extension sets 720 again but keeps the rate of the last extension.
  for (const Case& c : {Case{720 + (1 << 12), 4, 1, 0, false, 4816, 59.94006f},
                        Case{720, 3, 0, 1, false, 720, 12.5f},
                        Case{720 + (1 << 12), 4, 0, 0, true, 720, 29.97003f}}) {
    BitWriter w;
    PutSequence(w, c.width, 480, c.code, false, 1, false, c.n, c.d);
    PutGop(w);
    PutPicture(w, {'I'});
    if (c.mpeg1_second) {
      PutSequence(w, 720, 480, 1, false, 1, /*mpeg1=*/true);
      PutPicture(w, {'P'});
    }
    TempDir dir;
    const auto t = HeadersUpTo(dir, w.data(), c.mpeg1_second ? 2 : 1);
    EXPECT_EQ(t->e.seq.horizontal_size, c.want_width);
    EXPECT_FLOAT_EQ(t->e.seq.frame_rate, c.want_rate);
    EXPECT_EQ(t->e.seq.chroma_format, 1);
  }
}

TEST(Headers, QuantMatrixExtensionAndTheNextSequenceHeader) {
  BitWriter w;
  PutSequence(w, 64, 48, 4);
  w.StartCode(0xB5);
  w.Put(3, 4);  // quant matrix extension: intra only
  w.Put(1, 1);
  for (int k = 0; k < 64; ++k) w.Put(static_cast<uint32_t>(k + 1), 8);
  w.Put(0, 3);
  PutGop(w);
  PutPicture(w, {'I'});
  w.StartCode(0xB7);  // sequence end between two sequences
  PutSequence(w, 64, 48, 4);
  PutGop(w);
  PutPicture(w, {'I'});
  TempDir dir;
  const auto t = HeadersUpTo(dir, w.data(), 1);
  const SequenceState& s = t->e.seq;
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(s.intra_quantiser_matrix[kScanTable[0][k]], k + 1);  // read in zigzag order
    EXPECT_EQ(s.chroma_intra_quantiser_matrix[kScanTable[0][k]], k + 1);
  }
  EXPECT_EQ(s.non_intra_quantiser_matrix[5], 16);
  GetHeader(t->e);  // past the sequence end and the second sequence header
  EXPECT_EQ(std::vector<uint8_t>(s.intra_quantiser_matrix, s.intra_quantiser_matrix + 64),
            std::vector<uint8_t>(kDefaultIntraMatrix, kDefaultIntraMatrix + 64));
  EXPECT_EQ(std::vector<uint8_t>(s.chroma_intra_quantiser_matrix, s.chroma_intra_quantiser_matrix + 64),
            std::vector<uint8_t>(kDefaultIntraMatrix, kDefaultIntraMatrix + 64));
  EXPECT_EQ(t->e.stats.pictures[1], 2);
}

TEST(Headers, EndOfRangeAtAnIPictureIndexesTheReferenceBeforeButNotIt) {
  // Coded I0 P3 B1 B2 P6 B4 B5 I9 B7 B8 P12; the range ends at I9's sector.
  const std::vector<std::pair<char, int>> coded = {{'I', 2}, {'P', 3}, {'B', 0}, {'B', 1}, {'P', 2}, {'B', 3},
                                                   {'B', 0}, {'I', 1}, {'B', 2}, {'B', 3}, {'P', 0}};
  std::vector<PictureSpec> pictures;
  for (const auto& [type, flags] : coded) pictures.push_back({type, 3, flags / 2, flags & 1, 0, 700});
  Bytes es = MakeStream(pictures);
  size_t at = 0;
  for (int seen = 0; seen < 2; ++at)
    if (es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == 0 && ((es[at + 5] >> 3) & 7) == 1) ++seen;
  --at;
  es.resize(es.size() + 3 * kSectorSize, 0);
  TempDir dir;
  TestEngine t({dir.Write("es.m2v", es)});
  // The run ends where the reader's position after I9's sector reaches the end
  // offset (end sector x 2048 - 2048).
  t.e.range.location.end_sector = static_cast<int64_t>(at / kSectorSize) + 2;
  const std::string project = t.SaveProject(dir);
  // P6, held for display when the range ends, is output (its value, 2, is written).
  EXPECT_EQ(GroupLines(project), (std::vector<std::string>{"7 0 0 2 0 1 3 3 0 2 9"}));
  EXPECT_EQ(t.e.run.end_code, kEndOfRange);
  // The position is taken before the end check: I9 is the current picture.
  EXPECT_EQ(t.e.range.current_picture_sector, static_cast<int64_t>(at / kSectorSize) - 1);
}

}  // namespace
}  // namespace tessaly::test
