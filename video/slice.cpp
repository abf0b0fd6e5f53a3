#include "video/slice.h"

#include <cstring>

#include "input/bitstream.h"
#include "run/engine.h"
#include "video/decode_context.h"
#include "video/headers.h"
#include "video/motion_vectors.h"

namespace tessaly {
namespace {

struct Vlc {
  uint8_t value;
  uint8_t len;  // 0: invalid
};

// Builds a look-ahead table of `bits` bits from (code, value) pairs.
template <int kBits>
struct LookAhead {
  Vlc t[1 << kBits] = {};
  constexpr void Add(const char* code, int value) {
    int len = 0;
    unsigned c = 0;
    for (const char* p = code; *p; ++p) c = c * 2 + unsigned(*p - '0'), ++len;
    const unsigned v = c << (kBits - len);
    for (unsigned i = v; i < v + (1u << (kBits - len)); ++i) t[i] = Vlc{uint8_t(value), uint8_t(len)};
  }
};

// macroblock_address_increment, 11 bits: 1..33, 34 stuffing, 35 escape.
constexpr int kStuffing = 34, kEscape = 35;
constexpr const char* kIncrementCodes[34] = {
    nullptr,       "1",           "011",         "010",         "0011",        "0010",
    "00011",       "00010",       "0000111",     "0000110",     "00001011",    "00001010",
    "00001001",    "00001000",    "00000111",    "00000110",    "0000010111",  "0000010110",
    "0000010101",  "0000010100",  "0000010011",  "0000010010",  "00000100011", "00000100010",
    "00000100001", "00000100000", "00000011111", "00000011110", "00000011101", "00000011100",
    "00000011011", "00000011010", "00000011001", "00000011000"};
struct IncrementTable : LookAhead<11> {
  constexpr IncrementTable() {
    for (int i = 1; i <= 33; ++i) Add(kIncrementCodes[i], i);
    Add("00000001111", kStuffing);
    Add("00000001000", kEscape);
  }
};

struct TypeTables {
  LookAhead<6> p, b;
  constexpr TypeTables() {
    p.Add("1", 10), p.Add("01", 2), p.Add("001", 8), p.Add("00011", 1), p.Add("00010", 26), p.Add("00001", 18),
        p.Add("000001", 17);
    b.Add("10", 12), b.Add("11", 14), b.Add("010", 4), b.Add("011", 6), b.Add("0010", 8), b.Add("0011", 10),
        b.Add("00011", 1), b.Add("00010", 30), b.Add("000011", 26), b.Add("000010", 22), b.Add("000001", 17);
  }
};

struct PatternCode {
  const char* code;
  int cbp;
};
constexpr PatternCode kPatternCodes[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},
    {"10011", 12},     {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},
    {"01110", 44},     {"01101", 52},     {"01100", 56},     {"01011", 1},      {"01010", 61},
    {"01001", 2},      {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},   {"0010100", 33},
    {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},
    {"00011001", 21},  {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},  {"00010000", 43},
    {"00001111", 25},  {"00001110", 37},  {"00001101", 26},  {"00001100", 38},  {"00001011", 29},
    {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},  {"00000110", 46},
    {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};
struct PatternTable : LookAhead<9> {
  constexpr PatternTable() {
    for (const PatternCode& c : kPatternCodes) Add(c.code, c.cbp);
  }
};

constexpr IncrementTable kIncrement;
constexpr TypeTables kTypes;
constexpr PatternTable kPattern;

// Address increment with stuffing and escapes; 0 with end code 4 when invalid.
int AddressIncrement(PictureContext& c) {
  Bitstream& bs = *c.bs;
  int escapes = 0;
  for (;;) {
    const Vlc v = kIncrement.t[ShowBits(bs, 11)];
    if (v.len == 0) {
      c.end_code = kBadAddressIncrement;
      return 0;
    }
    FlushBits(bs, v.len);
    if (v.value == kStuffing) continue;
    if (v.value == kEscape) {
      escapes += 33;
      continue;
    }
    return v.value + escapes;
  }
}

// Where each block of a macroblock lands, from the macroblock's origin, for both
// dct_types: worked out once per picture from BlockDestination.
struct BlockLayout {
  struct Entry {
    int plane;
    ptrdiff_t offset;
    ptrdiff_t pitch;
  };
  Entry blocks[2][12];
  ptrdiff_t luma_step = 0, luma_row = 0;      // per macroblock column and row
  ptrdiff_t chroma_step = 0, chroma_row = 0;

  explicit BlockLayout(const PictureContext& c) {
    const bool frame = c.picture_structure == kFramePicture;
    const int cw = c.chroma_format != kChroma444 ? 8 : 16, ch = c.chroma_format == kChroma420 ? 8 : 16;
    luma_step = 16;
    luma_row = ptrdiff_t(16) * c.W * (frame ? 1 : 2);
    chroma_step = cw;
    chroma_row = ptrdiff_t(ch) * c.CW * (frame ? 1 : 2);
    for (int dct = 0; dct < 2; ++dct)
      for (int b = 0; b < c.blocks; ++b) {
        Entry& k = blocks[dct][b];
        k.plane = BlockComponent(b);
        k.offset = BlockDestination(c, b, 0, 0, dct, &k.pitch) - c.cur[k.plane];
      }
  }
};

struct SliceDecoder {
  Engine& e;
  PictureContext& c;
  BlockLayout layout;
  MotionState m;
  int dct_type = 0;
  alignas(64) int16_t blocks[12][64];

  void ResetPredictors() {
    c.blk.dc_predictor[0] = c.blk.dc_predictor[1] = c.blk.dc_predictor[2] = 0;
    std::memset(m.PMV, 0, sizeof m.PMV);
  }

  // Blocks are all zero between macroblocks: the transforms clear what they
  // used, and an abandoned macroblock clears its blocks here.
  void ClearBlocks() { std::memset(blocks, 0, sizeof(blocks[0]) * size_t(c.blocks)); }

  void ResetForwardPredictors() {
    m.PMV[0][0][0] = m.PMV[0][0][1] = m.PMV[1][0][0] = m.PMV[1][0][1] = 0;
  }

  // Motion type and field select of a macroblock predicted without a vector.
  void ZeroMotion(bool both_directions) {
    if (c.picture_structure == kFramePicture) {
      m.motion_type = kMotionFrame;
    } else {
      m.motion_type = kMotionField;
      const int bottom = c.picture_structure == kBottomField;
      m.motion_vertical_field_select[0][0] = bottom;
      if (both_directions) m.motion_vertical_field_select[0][1] = bottom;
    }
  }

  void Reconstruct(int address, bool intra, int coded_pattern) {
    const int column = address % c.mb_columns, row = address / c.mb_columns;
    const int bx = 16 * column, by = 16 * row;
    if (!intra) FormPredictions(c, m, bx, by);
    // Uncoded blocks of a predicted macroblock add zeros: the prediction stays.
    const bool all = intra || !c.idct_skips_zero;
    const ptrdiff_t origin[2] = {column * layout.luma_step + row * layout.luma_row,
                                 column * layout.chroma_step + row * layout.chroma_row};
    const BlockLayout::Entry* place = layout.blocks[dct_type];
    for (int b = 0; b < c.blocks; ++b) {
      if (!all && !((coded_pattern >> (c.blocks - 1 - b)) & 1)) continue;
      const BlockLayout::Entry& k = place[b];
      (intra ? c.idct_put : c.idct_add)(blocks[b], c.cur[k.plane] + origin[k.plane != 0] + k.offset, k.pitch);
    }
  }

  void Skipped(int address) {
    c.blk.dc_predictor[0] = c.blk.dc_predictor[1] = c.blk.dc_predictor[2] = 0;
    if (c.picture_coding_type == kPPicture) ResetForwardPredictors();
    ZeroMotion(true);
    m.macroblock_type &= ~kMbIntra;
    dct_type = 0;
    Reconstruct(address, false, 0);
  }

  // Returns false when the slice must be abandoned (the end code is set).
  bool Coded(int address) {
    Bitstream& bs = *c.bs;
    // macroblock_type
    int type;
    if (c.picture_coding_type == kIPicture) {
      if (GetBits(bs, 1)) {
        type = kMbIntra;
      } else {
        type = kMbIntra | kMbQuant;
        if (!GetBits(bs, 1)) c.end_code = kBadMacroblockType;
      }
    } else {
      const Vlc v = (c.picture_coding_type == kPPicture ? kTypes.p : kTypes.b).t[ShowBits(bs, 6)];
      if (v.len == 0) {
        c.end_code = kBadMacroblockType;
        type = 0;
      } else {
        FlushBits(bs, v.len);
        type = v.value;
      }
    }
    m.macroblock_type = type;
    if (c.end_code) return false;
    const bool intra = type & kMbIntra;
    const bool frame = c.picture_structure == kFramePicture;

    if (type & (kMbForward | kMbBackward)) {
      m.motion_type = frame && c.frame_pred_frame_dct ? kMotionFrame : static_cast<int>(GetBits(bs, 2));
    } else if (intra && c.concealment_motion_vectors) {
      m.motion_type = frame ? kMotionFrame : kMotionField;
    }
    int count, format;
    if (frame) {
      count = m.motion_type == kMotionField ? 2 : 1;
      format = m.motion_type == kMotionFrame ? 1 : 0;
    } else {
      count = m.motion_type == kMotion16x8 ? 2 : 1;
      format = 0;
    }
    const int dmv = m.motion_type == kMotionDualPrime;
    const int mvscale = format == 0 && frame;

    dct_type = frame && !c.frame_pred_frame_dct && (type & (kMbIntra | kMbPattern)) ? static_cast<int>(GetBits(bs, 1)) : 0;

    if (type & kMbQuant) {
      const int code = static_cast<int>(GetBits(bs, 5));
      c.blk.quantiser_scale = c.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2;
    }
    if ((type & kMbForward) || (intra && c.concealment_motion_vectors)) {
      DecodeMotionVectors(bs, m.PMV, m.dmvector, m.motion_vertical_field_select, 0, count, format, c.r_size[0][0],
                          c.r_size[0][1], dmv, mvscale, &c.end_code);
      if (c.end_code) return false;
    }
    if (type & kMbBackward) {
      DecodeMotionVectors(bs, m.PMV, m.dmvector, m.motion_vertical_field_select, 1, count, format, c.r_size[1][0],
                          c.r_size[1][1], 0, mvscale, &c.end_code);
      if (c.end_code) return false;
    }
    if (intra && c.concealment_motion_vectors) FlushBits(bs, 1);

    int pattern;
    if (type & kMbPattern) {
      const Vlc v = kPattern.t[ShowBits(bs, 9)];
      if (v.len == 0) {
        c.end_code = kBadBlockPattern;
        pattern = 0;
      } else {
        FlushBits(bs, v.len);
        pattern = v.value;
      }
      if (c.end_code) return false;
      if (c.chroma_format == kChroma422) pattern = pattern * 4 + static_cast<int>(GetBits(bs, 2));
      else if (c.chroma_format == kChroma444) pattern = pattern * 64 + static_cast<int>(GetBits(bs, 6));
    } else {
      pattern = intra ? (1 << c.blocks) - 1 : 0;
    }

    DecodeBlocks(c.blk, intra, pattern, c.blocks, blocks);
    if (c.blk.end_code) {
      c.end_code = c.blk.end_code;
      c.blk.end_code = 0;
      ClearBlocks();
      return false;
    }

    if (!intra) c.blk.dc_predictor[0] = c.blk.dc_predictor[1] = c.blk.dc_predictor[2] = 0;
    if (intra && !c.concealment_motion_vectors) std::memset(m.PMV, 0, sizeof m.PMV);
    if (c.picture_coding_type == kPPicture && !(type & (kMbForward | kMbIntra))) {
      ResetForwardPredictors();
      ZeroMotion(false);
    }
    Reconstruct(address, intra, pattern);
    return true;
  }

  void Recovery() {
    ShowDecodingError(e);
    c.end_code = 0;
  }

  void Run() {
    Bitstream& bs = *c.bs;
    for (;;) {
      NextStartCode(bs);
      const uint32_t code = GetBits(bs, 32);
      if (code < 0x101 || code > 0x1AF) {
        c.end_code = kBadSliceOrMotionCode;
        return;
      }
      const int extension = ParseSliceHeader(e);
      c.blk.quantiser_scale = e.pic.quantiser_scale;
      int increment = AddressIncrement(c);
      if (c.end_code) return;
      int address = (static_cast<int>(code & 0xFF) - 1 + extension * 128) * c.mb_columns - 1 + increment;
      int pending = 1;
      ResetPredictors();
      for (;;) {
        if (address >= c.macroblock_limit) return;
        if (pending == 0) {
          if (ShowBits(bs, 23) == 0) {
            if (c.end_code) Recovery();
            break;
          }
          if (c.end_code) {
            Recovery();
            break;
          }
          pending = AddressIncrement(c);
          if (c.end_code) {
            Recovery();
            break;
          }
        }
        if (pending > 1) {
          Skipped(address);
        } else if (!Coded(address)) {
          Recovery();
          break;
        }
        ++address;
        --pending;
      }
    }
  }
};

// Whether a transform leaves an all-zero block all zero, so that uncoded blocks of
// predicted macroblocks can be passed over.
bool MapsZeroToZero(IdctFn f) {
  alignas(16) int16_t block[64] = {};
  f(block);
  for (int16_t v : block)
    if (v) return false;
  return true;
}

}  // namespace

void ShowDecodingError(Engine& e) {
  e.window->SetStatText(StatItem::Info, "V.E.!");
  e.stats.ve_markers += 1;
}

void DecodeSlices(Engine& e) {
  const FrameStores& f = e.frames;
  const PictureState& p = e.pic;
  const SequenceState& s = e.seq;
  PictureContext c;
  c.bs = &e.bs;
  for (int i = 0; i < 3; ++i) {
    c.fwd[i] = f.forward[i];
    c.bwd[i] = f.backward[i];
    c.cur[i] = f.current[i];
    c.plane_bytes[i] = f.planes[0][i].size();
  }
  c.W = f.coded_width;
  c.CW = f.chroma_width;
  // The geometry of the frame stores, which a later sequence header with other
  // values does not change.
  c.chroma_format = f.chroma_format;
  c.mb_columns = f.mb_columns;
  c.macroblock_limit = e.dec.macroblock_limit;
  c.blocks = f.blocks_per_macroblock;
  c.picture_structure = p.picture_structure;
  c.picture_coding_type = p.picture_coding_type;
  c.top_field_first = p.top_field_first;
  c.frame_pred_frame_dct = p.frame_pred_frame_dct;
  c.concealment_motion_vectors = p.concealment_motion_vectors;
  c.q_scale_type = p.q_scale_type;
  c.second_field = e.dec.second_field;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) c.r_size[a][b] = p.f_code[a][b] - 1;
  c.mc = &Mc();
  c.idct = IdctFor(e.run_settings.iDCT_Algorithm);
  c.idct_put = IdctPutFor(e.run_settings.iDCT_Algorithm);
  c.idct_add = IdctAddFor(e.run_settings.iDCT_Algorithm);
  DecoderState& dec = e.dec;
  if (dec.zero_checked_algorithm != e.run_settings.iDCT_Algorithm) {
    dec.zero_checked_algorithm = e.run_settings.iDCT_Algorithm;
    dec.idct_skips_zero = MapsZeroToZero(c.idct);
  }
  c.idct_skips_zero = dec.idct_skips_zero;

  BlockContext& b = c.blk;
  b.bs = &e.bs;
  b.scan = kScanTable[p.alternate_scan ? 1 : 0];
  b.intra_matrix[0] = s.intra_quantiser_matrix;
  b.intra_matrix[1] = s.chroma_intra_quantiser_matrix;
  b.non_intra_matrix[0] = s.non_intra_quantiser_matrix;
  b.non_intra_matrix[1] = s.chroma_non_intra_quantiser_matrix;
  b.intra_dc_shift = 3 - p.intra_dc_precision;
  b.intra_vlc_format = p.intra_vlc_format;
  b.chroma_420 = c.chroma_format == kChroma420;

  c.end_code = e.run.end_code;
  // A picture that begins with an error still set ends at its first slice.
  if (c.end_code == 0) {
    SliceDecoder d{e, c, BlockLayout(c), {}, 0, {}};
    d.Run();
  }
  e.run.end_code = c.end_code;
}

}  // namespace tessaly
