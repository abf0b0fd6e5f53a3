// Picture reconstruction below the kernels: coefficient decoding and inverse
// quantisation, motion vector reconstruction, macroblock addressing, recovery from
// a corrupt slice and the single-picture run.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/test_support.h"
#include "video/coefficients.h"
#include "video/headers.h"
#include "video/motion_vectors.h"

namespace tessaly::test {
namespace {

void PutBits(BitWriter& w, const char* bits) {
  for (const char* p = bits; *p; ++p)
    if (*p == '0' || *p == '1') w.Put(unsigned(*p - '0'), 1);
}

// A bit reader over the given bits (zero padded), for the block-level decoders.
struct BitSource {
  TempDir dir;
  TestEngine t;
  // zeros: zero bits put before the given ones (and skipped by SkipZeros).
  explicit BitSource(const char* bits, int zeros = 0) {
    BitWriter w;
    for (int i = 0; i < zeros; ++i) w.Put(0, 1);
    PutBits(w, bits);
    w.Align();
    Bytes data = w.data();
    data.resize(4096, 0);
    t.Open({dir.Write("bits", data)});
    PositionReader(t.e, 0, 0);
    InitializeBuffer(t.e.bs);
  }
  Bitstream& bs() { return t.e.bs; }
  void SkipZeros(int zeros) {
    for (; zeros > 0; zeros -= 24) GetBits(t.e.bs, zeros < 24 ? zeros : 24);
  }
  // Bits consumed so far.
  int64_t consumed() const { return (t.e.reader.read_ptr - 8) * 8 + (32 - t.e.bs.bits_left); }
};

struct CoefficientCase {
  const char* name;
  const char* bits;
  bool intra;
  int intra_vlc_format;
  int alternate_scan;
  int quantiser_scale;
  uint8_t weight;        // every matrix entry
  int position;          // raster position to check
  int value;
  int end_code;
};

TEST(Coefficients, DecodeAndInverseQuantisation) {
  const CoefficientCase cases[] = {
      // non-intra first code "1" + sign: run 0 level 1, not end_of_block
      {"first 1s +", "1 0  10", false, 0, 0, 2, 16, 0, 3, 0},
      {"first 1s -", "1 1  10", false, 0, 0, 2, 16, 0, -3, 0},
      // intra: dc size 0 ("100"), then the AC codes
      {"escape -2047", "100  000001 000000 100000000001  10", true, 0, 0, 1, 16, 1, -2047, 0},
      {"escape +2047", "100  000001 000000 011111111111  10", true, 0, 0, 1, 16, 1, 2047, 0},
      {"alternate scan i=2 -> 16", "100  011 0  10", true, 0, 1, 1, 16, 16, 1, 0},
      {"zigzag i=2 -> 8", "100  011 0  10", true, 0, 0, 1, 16, 8, 1, 0},
      {"intra 3 x 19 x 8 >> 4", "100  00101 0  10", true, 0, 0, 8, 19, 1, 28, 0},
      {"dc size 3, bits 011 -> -4", "101 011  10", true, 0, 0, 1, 16, 0, -32, 0},
      {"dc size 3, bits 100 -> 4", "101 100  10", true, 0, 0, 1, 16, 0, 32, 0},
      {"table one 10 = (0,1)", "100  10 0  0110", true, 1, 0, 1, 16, 1, 1, 0},
      {"table one 110 = (0,2)", "100  110 1  0110", true, 1, 0, 1, 16, 1, -2, 0},
      {"16-bit code (27,1)", "0000000000011111 0  10", false, 0, 0, 2, 16, 6, 3, 0},  // zigzag 27 -> 6
      {"run past 63", "100  000001 111111 000000000001  10", true, 0, 0, 1, 16, 0, 0, 1},
      {"invalid code", "100  0000000000001111", true, 0, 0, 1, 16, 0, 0, 1},
  };
  for (const CoefficientCase& k : cases) {
    SCOPED_TRACE(k.name);
    BitSource src(k.bits);
    uint8_t matrix[64];
    std::memset(matrix, k.weight, sizeof matrix);
    BlockContext c;
    c.bs = &src.bs();
    c.scan = kScanTable[k.alternate_scan];
    c.intra_matrix[0] = c.intra_matrix[1] = c.non_intra_matrix[0] = c.non_intra_matrix[1] = matrix;
    c.quantiser_scale = k.quantiser_scale;
    c.intra_dc_shift = 3;
    c.intra_vlc_format = k.intra_vlc_format;
    alignas(16) int16_t block[64] = {};
    if (k.intra)
      DecodeIntraBlock(c, 0, block);
    else
      DecodeNonIntraBlock(c, 0, block);
    EXPECT_EQ(c.end_code, k.end_code);
    if (k.end_code) continue;
    EXPECT_EQ(block[k.position], k.value);
    int nonzero = 0;
    for (int16_t v : block) nonzero += v != 0;
    EXPECT_LE(nonzero, 1);
  }
}

TEST(Coefficients, DcPredictionRunsAcrossBlocksOfAComponent) {
  // Luma +4 (size 3, "100"), then luma +0, then Cb -1 (chroma size 1, "0"): the
  // luma predictor carries 4 into the second block, Cb starts from its own 0.
  BitSource src("101 100 10   100 10   01 0 10");
  uint8_t matrix[64];
  std::memset(matrix, 16, sizeof matrix);
  BlockContext c;
  c.bs = &src.bs();
  c.scan = kScanTable[0];
  c.intra_matrix[0] = c.intra_matrix[1] = matrix;
  c.intra_dc_shift = 1;  // intra_dc_precision 2
  alignas(16) int16_t blocks[3][64] = {};
  DecodeIntraBlock(c, 0, blocks[0]);
  DecodeIntraBlock(c, 1, blocks[1]);
  DecodeIntraBlock(c, 4, blocks[2]);
  EXPECT_EQ(c.end_code, 0);
  EXPECT_EQ(blocks[0][0], 8);
  EXPECT_EQ(blocks[1][0], 8);
  EXPECT_EQ(blocks[2][0], -2);
}

TEST(Coefficients, MacroblockAcrossTheEndOfASector) {
  // Four coded non-intra blocks of a six-block macroblock (pattern 101101), with
  // escapes and a 16-bit code, then a marker word. Decoded at every bit position
  // around the end of the first 2048-byte sector, where the bit cache leaves its
  // unchecked loop and takes the sector reader's refill, the blocks and the bits
  // taken must be those of the same macroblock at the start of the stream.
  const char* const kMacroblock =
      "1 0  000001 000011 000000000101  10 "         // block 0: (0,+1), escape (3,+5), end
      "0000000000011111 1  011 0  10 "               // block 2: (27,-1), (1,+1), end
      "000001 111111 100000000001  10 "              // block 3: escape (63,-2047), end
      "0100 1  00101 0  10 "                         // block 5: (0,-2), (0,+3), end
      "1010 0101 1100 0011 1111 0000 1001 0110";     // marker 0xA5C3F096
  uint8_t matrix[64];
  std::memset(matrix, 16, sizeof matrix);
  const auto decode = [&](int zeros, int16_t (*blocks)[64]) {
    BitSource src(kMacroblock, zeros);
    src.SkipZeros(zeros);
    BlockContext c;
    c.bs = &src.bs();
    c.scan = kScanTable[0];
    c.non_intra_matrix[0] = c.non_intra_matrix[1] = matrix;
    c.quantiser_scale = 2;
    DecodeBlocks(c, false, 0b101101, 6, blocks);
    EXPECT_EQ(c.end_code, 0);
    return GetBits(src.bs(), 32);
  };
  alignas(16) int16_t want[6][64] = {};
  ASSERT_EQ(decode(0, want), 0xA5C3F096u);
  EXPECT_EQ(want[0][0], 3);
  EXPECT_EQ(want[0][kScanTable[0][4]], 11);
  EXPECT_EQ(want[3][63], -4095);
  EXPECT_EQ(want[5][1], 7);
  for (int b : {1, 4})
    for (int16_t v : want[b]) EXPECT_EQ(v, 0);
  constexpr int kSectorBits = 2048 * 8;
  for (int zeros = kSectorBits - 1700; zeros <= kSectorBits + 40; zeros += zeros < kSectorBits - 200 ? 37 : 1) {
    SCOPED_TRACE(zeros);
    alignas(16) int16_t got[6][64] = {};
    EXPECT_EQ(decode(zeros, got), 0xA5C3F096u);
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0);
  }
}

TEST(MotionVectors, ReconstructionWrapAndInvalidCodes) {
  int PMV[2][2][2] = {}, dmvector[2] = {}, select[2][2] = {};
  int end_code = 0;
  {
    // f_code 1: +3 from predictor 14 gives 17, which wraps to -15. Vertical: 0.
    BitSource src("0001 0   1");
    PMV[0][0][0] = 14;
    DecodeMotionVectors(src.bs(), PMV, dmvector, select, 0, 1, 1, 0, 0, 0, 0, &end_code);
    EXPECT_EQ(PMV[0][0][0], -15);
    EXPECT_EQ(PMV[1][0][0], -15);  // the single vector is copied to the second
    EXPECT_EQ(end_code, 0);
  }
  {
    // Field vector in a frame picture: the vertical predictor 6 (frame units) is
    // halved to 3, +1 gives 4, stored doubled as 8. Field select first.
    BitSource src("1   1   010");
    PMV[0][0][1] = 6;
    DecodeMotionVectors(src.bs(), PMV, dmvector, select, 0, 1, 0, 0, 0, 0, 1, &end_code);
    EXPECT_EQ(select[0][0], 1);
    EXPECT_EQ(select[1][0], 1);
    EXPECT_EQ(PMV[0][0][1], 8);
  }
  {
    // A predictor outside the range (a doubled field vector predicting a frame
    // vector): 40 with motion_code 0 comes back as 40 - 32 = 8, and -20 with
    // motion_code -1 as -21 + 32 = 11.
    BitSource src("1   1");
    PMV[0][0][0] = 40;
    DecodeMotionVectors(src.bs(), PMV, dmvector, select, 0, 1, 1, 0, 0, 0, 0, &end_code);
    EXPECT_EQ(PMV[0][0][0], 8);
    BitSource src2("011   1");
    PMV[0][0][0] = -20;
    DecodeMotionVectors(src2.bs(), PMV, dmvector, select, 0, 1, 1, 0, 0, 0, 0, &end_code);
    EXPECT_EQ(PMV[0][0][0], 11);
  }
  {
    // 0 000001011: below 12, invalid; neither the 9 bits nor a sign are taken.
    BitSource src("0 000001011");
    PMV[0][0][0] = 5;
    end_code = 0;
    DecodeMotionVectors(src.bs(), PMV, dmvector, select, 0, 1, 1, 0, 0, 0, 0, &end_code);
    EXPECT_EQ(end_code, 10);
    EXPECT_EQ(PMV[0][0][0], 5);
  }
}

TEST(MotionVectors, DualPrimeRoundsHalvesAwayFromZero) {
  const int zero[2] = {0, 0};
  int DMV[2][2];
  DualPrimeArithmetic(DMV, zero, -3, 0, 1, 0);
  EXPECT_EQ(DMV[0][0], -2);
  EXPECT_EQ(DMV[0][1], -1);  // top field: minus one
  DualPrimeArithmetic(DMV, zero, 3, 0, 2, 0);
  EXPECT_EQ(DMV[0][0], 2);
  EXPECT_EQ(DMV[0][1], 1);   // bottom field: plus one
  // Frame picture, top field first: the same-parity distance is 1, the other 3.
  const int dm[2] = {1, -1};
  DualPrimeArithmetic(DMV, dm, 5, -4, 3, 1);
  EXPECT_EQ(DMV[0][0], (5 + 1) / 2 + 1);
  EXPECT_EQ(DMV[0][1], -2 - 1 - 1);
  EXPECT_EQ(DMV[1][0], (15 + 1) / 2 + 1);
  EXPECT_EQ(DMV[1][1], -6 - 1 + 1);
}

// The frame a single-picture run hands to frame output.
struct FirstFrame {
  std::vector<uint8_t> y, cb, cr;
  int width = 0, height = 0, frames = 0;
  RecorderWindow* window = nullptr;
};

FirstFrame DecodeFirstPicture(TestEngine& t) {
  FirstFrame f;
  t.e.raw_frame_sink = [&](uint8_t* const* frame, const PictureInfo&, int) {
    const FrameStores& s = t.e.frames;
    f.width = s.coded_width, f.height = s.coded_height;
    f.y.assign(frame[0], frame[0] + size_t(s.coded_width) * s.coded_height);
    const size_t c = size_t(s.chroma_width) * s.chroma_height;
    f.cb.assign(frame[1], frame[1] + c);
    f.cr.assign(frame[2], frame[2] + c);
    ++f.frames;
  };
  t.e.run.run_mode = kFirstPicture;
  const int last = t.e.sources.count() - 1;
  t.e.range.end = {last, t.e.sources.sizes[last] / kSectorSize * kSectorSize - kSectorSize};
  t.Run();
  f.window = &t.window;
  return f;
}

TEST(Macroblocks, EscapesAndStuffingInTheAddressIncrement) {
  // 192x96: 12 x 6 macroblocks. One slice on row 0 whose first increment is
  // escape, stuffing, escape, "1": 33 + 33 + 1 = 67, so the only macroblock coded
  // is address 66 (column 6, row 5). Its luma DC is +8 (flat 136), chroma 0 (128).
  BitWriter w;
  PutSequence(w, 192, 96, 4, true);
  PutGop(w);
  PutPicture(w, PictureSpec{'I', 3, 1, 0, 1, 0});
  PutBits(w, "00100 0");                       // quantiser_scale_code 4, no extra information
  PutBits(w, "00000001000 00000001111 00000001000 1");
  PutBits(w, "1");                             // macroblock_type intra
  PutBits(w, "110 1000 10  100 10  100 10  100 10  00 10  00 10");
  w.StartCode(0xB7);
  Bytes data = w.data();
  data.resize(data.size() + 16384, 0);
  TempDir dir;
  TestEngine t({dir.Write("mb.m2v", data)});
  const FirstFrame f = DecodeFirstPicture(t);
  ASSERT_EQ(f.frames, 1);
  ASSERT_EQ(f.width, 192);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 192; ++x) {
      const bool inside = x >= 96 && x < 112 && y >= 80;
      ASSERT_EQ(f.y[size_t(y) * 192 + x], inside ? 136 : 0) << x << "," << y;
    }
  EXPECT_EQ(f.cb[size_t(40) * 96 + 48], 128);
  EXPECT_EQ(f.cb[0], 0);
}

// Offset of the first slice start code with the given row after the first picture.
size_t FindSlice(const Bytes& d, uint8_t row) {
  bool picture = false;
  for (size_t i = 0; i + 3 < d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    if (d[i + 3] == 0x00) picture = true;
    if (picture && d[i + 3] == row) return i;
  }
  return 0;
}

TEST(Macroblocks, CorruptSliceShowsAMarkerAndTheNextSliceDecodes) {
  const Bytes clean = ReadAll(FixturePath("es_progressive_420.m2v"));
  Bytes bad = clean;
  const size_t slice5 = FindSlice(bad, 5), slice6 = FindSlice(bad, 6);
  ASSERT_GT(slice5, 0u);
  ASSERT_GT(slice6, slice5 + 40);
  for (size_t i = slice5 + 20; i < slice5 + 36; ++i) bad[i] = 0xFF;
  TempDir dir;
  TestEngine a({dir.Write("clean.m2v", clean)});
  const FirstFrame ok = DecodeFirstPicture(a);
  TestEngine b({dir.Write("bad.m2v", bad)});
  const FirstFrame broken = DecodeFirstPicture(b);
  ASSERT_EQ(ok.frames, 1);
  ASSERT_EQ(broken.frames, 1);
  EXPECT_EQ(b.e.stats.ve_markers, 1);
  bool marker = false;
  for (const auto& [item, text] : b.window.text_log) marker |= item == StatItem::Info && text == "V.E.!";
  EXPECT_TRUE(marker);
  // Rows 0..3 and 5.. (slices 1-4 and 6-) are untouched; row 4 differs.
  const int w = ok.width;
  auto row_equal = [&](int mb_row) {
    return std::equal(ok.y.begin() + size_t(mb_row) * 16 * w, ok.y.begin() + size_t(mb_row + 1) * 16 * w,
                      broken.y.begin() + size_t(mb_row) * 16 * w);
  };
  for (int r = 0; r < ok.height / 16; ++r) EXPECT_EQ(row_equal(r), r != 4) << "macroblock row " << r;
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

TEST(Macroblocks, ALaterSequenceHeaderDoesNotChangeTheStoreGeometry) {
  // 64x48 4:2:0, an intra frame, then a sequence header whose extension says
  // 4:4:4 and a P frame predicted everywhere: the prediction must keep to the
  // 4:2:0 stores (the sanitizer build catches a write past them).
  BitWriter w;
  PutSequence(w, 64, 48, 4, true, 1);
  PutGop(w);
  PutPicture(w, PictureSpec{'I', 3, 1, 0, 1, 0});
  PutBits(w, "00100 0");
  for (int mb = 0; mb < 12; ++mb) PutBits(w, "1  1  100 10  100 10  100 10  100 10  00 10  00 10");
  PutSequence(w, 64, 48, 4, true, 3);
  PutPicture(w, PictureSpec{'P', 3, 1, 0, 1, 0});
  PutBits(w, "00100 0");
  for (int mb = 0; mb < 12; ++mb) PutBits(w, "1  001  1 1");
  PutPicture(w, PictureSpec{'P', 3, 1, 0, 1, 0});
  PutBits(w, "00100 0");
  for (int mb = 0; mb < 12; ++mb) PutBits(w, "1  001  1 1");
  w.StartCode(0xB7);
  Bytes data = w.data();
  data.resize(data.size() + 16384, 0);
  TempDir dir;
  TestEngine t({dir.Write("switch.m2v", data)});
  t.WholeRange();
  int frames = 0;
  t.e.raw_frame_sink = [&](uint8_t* const*, const PictureInfo&, int) { ++frames; };
  t.e.run.run_mode = kFullRange;
  t.Run();
  EXPECT_EQ(t.e.frames.chroma_format, 1);
  EXPECT_EQ(frames, 3);  // the last P frame too, held at the end of the sources
  EXPECT_EQ(t.e.stats.ve_markers, 0);
}

}  // namespace
}  // namespace tessaly::test
