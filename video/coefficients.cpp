#include "video/coefficients.h"

#include "input/bit_cache.h"

namespace tessaly {
namespace {

// One table entry: run 64 is end_of_block, 65 the escape, 66 an invalid code.
// skip counts the bits taken: the code and, after a run/level code, its sign bit.
// level is the coefficient's level in the intra tables and 2 * level + 1 in the
// non-intra ones, the factor of their quantiser rule. Four bytes, so that an
// entry is one scaled index.
struct RunLevel {
  uint8_t run;
  uint8_t level;
  uint8_t skip;
  uint8_t unused;
};

struct CodeDef {
  const char* bits;
  uint8_t run;
  uint8_t level;
};

constexpr uint8_t kEob = 64, kEscape = 65, kInvalid = 66;

// DCT coefficients, table zero (without the first-coefficient "1s" code, added
// separately). Codes of 6 leading zeros and more are the long part.
constexpr CodeDef kTableZero[] = {
    {"10", kEob, 0},         {"11", 0, 1},            {"011", 1, 1},           {"0100", 0, 2},
    {"0101", 2, 1},          {"00101", 0, 3},         {"00111", 3, 1},         {"00110", 4, 1},
    {"000110", 1, 2},        {"000111", 5, 1},        {"000101", 6, 1},        {"000100", 7, 1},
    {"0000110", 0, 4},       {"0000100", 2, 2},       {"0000111", 8, 1},       {"0000101", 9, 1},
    {"000001", kEscape, 0},  {"00100110", 0, 5},      {"00100001", 0, 6},      {"00100101", 1, 3},
    {"00100100", 3, 2},      {"00100111", 10, 1},     {"00100011", 11, 1},     {"00100010", 12, 1},
    {"00100000", 13, 1},     {"0000001010", 0, 7},    {"0000001100", 1, 4},    {"0000001011", 2, 3},
    {"0000001111", 4, 2},    {"0000001001", 5, 2},    {"0000001110", 14, 1},   {"0000001101", 15, 1},
    {"0000001000", 16, 1},
};

// Table one (intra_vlc_format 1), codes that differ from table zero.
constexpr CodeDef kTableOne[] = {
    {"0110", kEob, 0},        {"10", 0, 1},             {"010", 1, 1},            {"110", 0, 2},
    {"00101", 2, 1},          {"0111", 0, 3},           {"00111", 3, 1},          {"000110", 4, 1},
    {"00110", 1, 2},          {"000111", 5, 1},         {"0000110", 6, 1},        {"0000100", 7, 1},
    {"11100", 0, 4},          {"0000111", 2, 2},        {"0000101", 8, 1},        {"1111000", 9, 1},
    {"000001", kEscape, 0},   {"11101", 0, 5},          {"000101", 0, 6},         {"1111001", 1, 3},
    {"00100110", 3, 2},       {"1111010", 10, 1},       {"00100001", 11, 1},      {"00100101", 12, 1},
    {"00100100", 13, 1},      {"000100", 0, 7},         {"00100111", 1, 4},       {"11111100", 2, 3},
    {"11111101", 4, 2},       {"000000100", 5, 2},      {"000000101", 14, 1},     {"000000111", 15, 1},
    {"0000001101", 16, 1},    {"1111011", 0, 8},        {"1111100", 0, 9},        {"00100011", 0, 10},
    {"00100010", 0, 11},      {"00100000", 1, 5},       {"0000001100", 2, 4},     {"11111010", 0, 12},
    {"11111011", 0, 13},      {"11111110", 0, 14},      {"11111111", 0, 15},
};

// Codes of 12 to 16 bits, the same in both tables. Table one also codes the first
// ten of them short; it still accepts the long forms.
constexpr CodeDef kLongCommon[] = {
    {"000000011101", 0, 8}, {"000000011000", 0, 9}, {"000000010011", 0, 10},
    {"000000010000", 0, 11}, {"000000011011", 1, 5}, {"000000010100", 2, 4},
    {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14},
    {"0000000010111", 0, 15},
    {"000000011100", 3, 3},     {"000000010010", 4, 3},     {"000000011110", 6, 2},
    {"000000010101", 7, 2},     {"000000010001", 8, 2},     {"000000011111", 17, 1},
    {"000000011010", 18, 1},    {"000000011001", 19, 1},    {"000000010111", 20, 1},
    {"000000010110", 21, 1},    {"0000000010110", 1, 6},    {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},    {"0000000010011", 3, 4},    {"0000000010010", 5, 3},
    {"0000000010001", 9, 2},    {"0000000010000", 10, 2},   {"0000000011111", 22, 1},
    {"0000000011110", 23, 1},   {"0000000011101", 24, 1},   {"0000000011100", 25, 1},
    {"0000000011011", 26, 1},   {"00000000011111", 0, 16},  {"00000000011110", 0, 17},
    {"00000000011101", 0, 18},  {"00000000011100", 0, 19},  {"00000000011011", 0, 20},
    {"00000000011010", 0, 21},  {"00000000011001", 0, 22},  {"00000000011000", 0, 23},
    {"00000000010111", 0, 24},  {"00000000010110", 0, 25},  {"00000000010101", 0, 26},
    {"00000000010100", 0, 27},  {"00000000010011", 0, 28},  {"00000000010010", 0, 29},
    {"00000000010001", 0, 30},  {"00000000010000", 0, 31},  {"000000000011000", 0, 32},
    {"000000000010111", 0, 33}, {"000000000010110", 0, 34}, {"000000000010101", 0, 35},
    {"000000000010100", 0, 36}, {"000000000010011", 0, 37}, {"000000000010010", 0, 38},
    {"000000000010001", 0, 39}, {"000000000010000", 0, 40}, {"000000000011111", 1, 8},
    {"000000000011110", 1, 9},  {"000000000011101", 1, 10}, {"000000000011100", 1, 11},
    {"000000000011011", 1, 12}, {"000000000011010", 1, 13}, {"000000000011001", 1, 14},
    {"0000000000010011", 1, 15}, {"0000000000010010", 1, 16}, {"0000000000010001", 1, 17},
    {"0000000000010000", 1, 18}, {"0000000000010100", 6, 3}, {"0000000000011010", 11, 2},
    {"0000000000011001", 12, 2}, {"0000000000011000", 13, 2}, {"0000000000010111", 14, 2},
    {"0000000000010110", 15, 2}, {"0000000000010101", 16, 2}, {"0000000000011111", 27, 1},
    {"0000000000011110", 28, 1}, {"0000000000011101", 29, 1}, {"0000000000011100", 30, 1},
    {"0000000000011011", 31, 1},
};

// A 16-bit look-ahead v selects the short table by v >> 8 when v >= 1024 (codes of
// at most 5 leading zeros are at most 8 bits long) and the long table by v itself
// otherwise (v below 16 stays invalid).
struct CoefficientTable {
  RunLevel short_codes[256];
  RunLevel long_codes[1024];
};

constexpr void Put(CoefficientTable& t, const CodeDef& d) {
  int len = 0;
  unsigned code = 0;
  for (const char* p = d.bits; *p; ++p) code = code * 2 + unsigned(*p - '0'), ++len;
  const unsigned v = code << (16 - len);
  const bool coded = d.run < kEob;
  const RunLevel e{d.run, d.level, static_cast<uint8_t>(len + coded), 0};
  if (v >= 1024) {
    for (unsigned i = v >> 8; i < ((v + (1u << (16 - len))) >> 8); ++i) t.short_codes[i] = e;
  } else {
    for (unsigned i = v; i < v + (1u << (16 - len)); ++i) t.long_codes[i] = e;
  }
}

struct Tables {
  CoefficientTable zero, one;                      // intra
  CoefficientTable non_intra_first, non_intra;     // table zero, levels as 2 * level + 1
  constexpr Tables() : zero{}, one{}, non_intra_first{}, non_intra{} {
    for (CoefficientTable* t : {&zero, &one}) {
      for (RunLevel& e : t->short_codes) e = RunLevel{kInvalid, 0, 0, 0};
      for (RunLevel& e : t->long_codes) e = RunLevel{kInvalid, 0, 0, 0};
    }
    for (const CodeDef& d : kTableZero) Put(zero, d);
    for (const CodeDef& d : kLongCommon) Put(zero, d);
    for (const CodeDef& d : kTableOne) Put(one, d);
    for (const CodeDef& d : kLongCommon) Put(one, d);
    non_intra = zero;
    for (RunLevel& e : non_intra.short_codes)
      if (e.run < kEob) e.level = static_cast<uint8_t>(2 * e.level + 1);
    for (RunLevel& e : non_intra.long_codes)
      if (e.run < kEob) e.level = static_cast<uint8_t>(2 * e.level + 1);
    non_intra_first = non_intra;
    // The first coefficient's "1s": level 1, code and sign two bits.
    for (int i = 128; i < 256; ++i) non_intra_first.short_codes[i] = RunLevel{0, 3, 2, 0};
  }
};

constexpr Tables kTables;

// dct_dc_size by a 9-bit (luma) or 10-bit (chroma) look-ahead: size, length.
struct DcSize {
  uint8_t size;
  uint8_t len;
};
constexpr const char* kDcLumaCodes[12] = {"100", "00", "01", "101", "110", "1110", "11110", "111110",
                                         "1111110", "11111110", "111111110", "111111111"};
constexpr const char* kDcChromaCodes[12] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110",
                                           "11111110", "111111110", "1111111110", "1111111111"};
struct DcTables {
  DcSize luma[512];
  DcSize chroma[1024];
  constexpr DcTables() : luma{}, chroma{} {
    Fill(luma, 9, kDcLumaCodes);
    Fill(chroma, 10, kDcChromaCodes);
  }
  template <int N>
  static constexpr void Fill(DcSize (&t)[N], int bits, const char* const (&codes)[12]) {
    for (int s = 0; s < 12; ++s) {
      int len = 0;
      unsigned code = 0;
      for (const char* p = codes[s]; *p; ++p) code = code * 2 + unsigned(*p - '0'), ++len;
      const unsigned v = code << (bits - len);
      for (unsigned i = v; i < v + (1u << (bits - len)); ++i) t[i] = DcSize{uint8_t(s), uint8_t(len)};
    }
  }
};
constexpr DcTables kDc;

template <typename Reader>
int IntraDcDifferential(Reader& bs, int component) {
  const DcSize d = component == 0 ? kDc.luma[ShowBits(bs, 9)] : kDc.chroma[ShowBits(bs, 10)];
  FlushBits(bs, d.len);
  if (d.size == 0) return 0;
  int v = static_cast<int>(GetBits(bs, d.size));
  if (!(v >> (d.size - 1))) v = v - (1 << d.size) + 1;
  return v;
}

// The coefficient loop from scan position i. kIntra selects the quantiser rule;
// kInRoom runs without the sector checks when the caller has made sure that the
// whole block lies in the sector buffer.
template <bool kIntra, bool kInRoom>
[[gnu::always_inline]] inline void CoefficientLoop(BitCache& bits, BlockContext& c, int i, const CoefficientTable& first,
                                                   const CoefficientTable& next, const uint8_t* matrix,
                                                   int16_t* block) {
  const auto skip = [&bits](int n) {
    if (kInRoom)
      bits.SkipInRoom(n);
    else
      bits.Skip(n);
  };
  const uint8_t* scan = c.scan;
  const int scale = c.quantiser_scale;
  const CoefficientTable* t = &first;
  for (;;) {
    const uint32_t v = bits.Show(16);
    const RunLevel e = v >= 1024 ? t->short_codes[v >> 8] : t->long_codes[v];
    t = &next;
    // sign: 0, or -1 for a negative level.
    int run, level, sign;
    if (e.run < kEob) [[likely]] {
      // The sign follows the code: one skip for both (codes are at most 16 bits).
      sign = static_cast<int>(static_cast<int64_t>(bits.Window() << (e.skip - 1)) >> 63);
      skip(e.skip);
      run = e.run;
      level = e.level;
    } else if (e.run == kEob) {
      skip(e.skip);
      return;
    } else if (e.run == kInvalid) [[unlikely]] {
      c.end_code = kBadCoefficient;
      return;
    } else {
      skip(6);
      const uint32_t fields = bits.Show(18);
      skip(18);
      run = static_cast<int>(fields >> 12);
      level = static_cast<int>(fields & 0xFFF);
      sign = level >= 2048 ? -1 : 0;
      if (sign) level = 4096 - level;
      if (!kIntra) level = 2 * level + 1;
    }
    i += run;
    // A corrupt run can step past the block: the block ends as an invalid code.
    if (i > 63) [[unlikely]] {
      c.end_code = kBadCoefficient;
      return;
    }
    const int j = scan[i];
    const int value = (level * matrix[j] * scale) >> (kIntra ? 4 : 5);
    block[j] = static_cast<int16_t>((value ^ sign) - sign);
    ++i;
  }
}

// The most a block can take: 64 coefficients and the code that ends it, each at
// most 24 bits (the escape), and the word the bit cache reads ahead.
constexpr int64_t kMaxBlockBytes = (65 * 24 + 7) / 8 + 8;

// One block through the bit cache: the intra DC and the coefficient loop.
template <bool kIntra>
[[gnu::always_inline]] inline void Block(BitCache& bits, BlockContext& c, int b, int16_t* block) {
  const Tables& t = kTables;
  const bool own_chroma_matrix = b >= 4 && !c.chroma_420;
  if (kIntra) {
    const int component = BlockComponent(b);
    int& predictor = c.dc_predictor[component];
    predictor += IntraDcDifferential(bits, component);
    block[0] = static_cast<int16_t>(static_cast<uint32_t>(predictor) << c.intra_dc_shift);
    const uint8_t* matrix = c.intra_matrix[own_chroma_matrix];
    const CoefficientTable& table = c.intra_vlc_format ? t.one : t.zero;
    if (bits.HasRoom(kMaxBlockBytes)) [[likely]]
      CoefficientLoop<true, true>(bits, c, 1, table, table, matrix, block);
    else
      CoefficientLoop<true, false>(bits, c, 1, table, table, matrix, block);
  } else {
    const uint8_t* matrix = c.non_intra_matrix[own_chroma_matrix];
    if (bits.HasRoom(kMaxBlockBytes)) [[likely]]
      CoefficientLoop<false, true>(bits, c, 0, t.non_intra_first, t.non_intra, matrix, block);
    else
      CoefficientLoop<false, false>(bits, c, 0, t.non_intra_first, t.non_intra, matrix, block);
  }
}

template <bool kIntra>
void CodedBlocks(BlockContext& c, int pattern, int count, int16_t (*blocks)[64]) {
  BitCache bits(*c.bs);
  for (int b = 0; b < count; ++b) {
    if (!((pattern >> (count - 1 - b)) & 1)) continue;
    Block<kIntra>(bits, c, b, blocks[b]);
    if (c.end_code) return;
  }
}

}  // namespace

void DecodeIntraBlock(BlockContext& c, int b, int16_t* block) {
  BitCache bits(*c.bs);
  Block<true>(bits, c, b, block);
}

void DecodeNonIntraBlock(BlockContext& c, int b, int16_t* block) {
  BitCache bits(*c.bs);
  Block<false>(bits, c, b, block);
}

void DecodeBlocks(BlockContext& c, bool intra, int pattern, int count, int16_t (*blocks)[64]) {
  if (intra)
    CodedBlocks<true>(c, pattern, count, blocks);
  else
    CodedBlocks<false>(c, pattern, count, blocks);
}

}  // namespace tessaly
