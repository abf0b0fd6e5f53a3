#include "video/slice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "input/bitstream.h"
#include "input/start_code_scan.h"
#include "platform/thread_pool.h"
#include "run/engine.h"
#include "video/decode_context.h"
#include "video/headers.h"
#include "video/motion_vectors.h"

namespace tessaly {
namespace {

// One entry of a look-ahead table: the decoded value and how many of the bits looked at belong to
// its code.
struct Vlc {
  uint8_t value;
  uint8_t len;  // 0: invalid
};

// Builds a look-ahead table of `bits` bits from (code, value) pairs.
template <int kBits>
struct LookAhead {
  // Zero-filled at first, so a bit pattern that no code covers keeps len 0 and reads as invalid.
  Vlc t[1 << kBits] = {};
  // Enters the code under each index that begins with it, whatever the bits after it. With 6 bits,
  // "00011" has len 5 and c = 3, so v = 6 and entries 6 and 7 are filled. A code must not be
  // longer than kBits, nor be the beginning of another code.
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
// The index is the increment itself; index 0 has no code.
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

// Macroblock types of P and B pictures as sums of the kMb flags that Coded tests. In the P table
// "00010" gives 26 = 16 + 8 + 2: new quantiser scale, forward vector and coded pattern.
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
// The first block of the macroblock has the highest bit, so 60 = 111100 in binary means the four
// luma blocks and no chroma. Pattern 0 has a code as well, which is why validity is judged by len
// and not by the value.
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

// The tables are built at compile time, so there is no initialisation order to respect.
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
      // Each escape adds 33 to the increment that finally follows: two escapes and then "011" give
      // 66 + 2 = 68.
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
  // Indexed by dct_type, then block number. In a frame picture block 2 lies at offset 8 * W with
  // pitch W for dct_type 0, but at offset W with pitch 2 * W for dct_type 1, where the blocks hold
  // alternate lines.
  Entry blocks[2][12];
  ptrdiff_t luma_step = 0, luma_row = 0;      // per macroblock column and row
  ptrdiff_t chroma_step = 0, chroma_row = 0;

  explicit BlockLayout(const PictureContext& c) {
    const bool frame = c.picture_structure == kFramePicture;
    const int cw = c.chroma_format != kChroma444 ? 8 : 16, ch = c.chroma_format == kChroma420 ? 8 : 16;
    luma_step = 16;
    // In a field picture the 16 rows of a macroblock span 32 lines of the store, so the next
    // macroblock row is twice as far away.
    luma_row = ptrdiff_t(16) * c.W * (frame ? 1 : 2);
    chroma_step = cw;
    chroma_row = ptrdiff_t(ch) * c.CW * (frame ? 1 : 2);
    for (int dct = 0; dct < 2; ++dct)
      for (int b = 0; b < c.blocks; ++b) {
        Entry& k = blocks[dct][b];
        k.plane = BlockComponent(b);
        // Taking the position at macroblock 0,0 is enough: BlockDestination grows linearly with
        // the macroblock's column and row, and the steps above supply that part. Subtracting the
        // plane start leaves a pure offset.
        k.offset = BlockDestination(c, b, 0, 0, dct, &k.pitch) - c.cur[k.plane];
      }
  }
};

struct SliceDecoder {
  Engine* e;  // null on a slice thread: recoveries are counted instead
  PictureContext& c;
  BlockLayout layout;
  MotionState m;
  int dct_type = 0;
  int recoveries = 0;
  // On a slice thread: the macroblock addresses the slice may write; one outside
  // them stops it without writing (the picture is then decoded in order).
  int first_address = 0, end_address = 1 << 30;
  bool outside = false;
  alignas(64) int16_t blocks[12][64] = {};

  SliceDecoder(Engine* engine, PictureContext& context) : e(engine), c(context), layout(context) {}

  // Called at each slice start, because prediction does not cross slices; this also lets decoding
  // pick up again after an abandoned slice.
  void ResetPredictors() {
    c.blk.dc_predictor[0] = c.blk.dc_predictor[1] = c.blk.dc_predictor[2] = 0;
    std::memset(m.PMV, 0, sizeof m.PMV);
  }

  // Blocks are all zero between macroblocks: the transforms clear what they
  // used, and an abandoned macroblock clears its blocks here.
  void ClearBlocks() { std::memset(blocks, 0, sizeof(blocks[0]) * size_t(c.blocks)); }

  // Clears both forward vectors and leaves the backward ones, which have middle index 1.
  void ResetForwardPredictors() {
    m.PMV[0][0][0] = m.PMV[0][0][1] = m.PMV[1][0][0] = m.PMV[1][0][1] = 0;
  }

  // Motion type and field select of a macroblock predicted without a vector.
  void ZeroMotion(bool both_directions) {
    // The vectors themselves are not touched. In P pictures the callers clear the forward ones
    // first, while a skipped macroblock of a B picture reuses those of the macroblock before it.
    if (c.picture_structure == kFramePicture) {
      m.motion_type = kMotionFrame;
    } else {
      m.motion_type = kMotionField;
      // A field is predicted from the reference field of the same parity.
      const int bottom = c.picture_structure == kBottomField;
      m.motion_vertical_field_select[0][0] = bottom;
      if (both_directions) m.motion_vertical_field_select[0][1] = bottom;
    }
  }

  void Reconstruct(int address, bool intra, int coded_pattern) {
    if (address < first_address || address >= end_address) [[unlikely]] {
      outside = true;
      return;
    }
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
    // Just the intra flag goes. The direction flags stay, so a skipped macroblock in a B picture
    // is predicted from the same directions as the one before; P pictures predict forward whatever
    // the flags say.
    m.macroblock_type &= ~kMbIntra;
    dct_type = 0;
    Reconstruct(address, false, 0);
  }

  // Returns false when the slice must be abandoned (the end code is set).
  bool Coded(int address) {
    // The reads below follow the order of the bitstream syntax. Each depends on fields already
    // read, so none can be moved or left out without misplacing all that come after.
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
      // With frame_pred_frame_dct set, the stream carries no motion type and frame motion is
      // implied.
      m.motion_type = frame && c.frame_pred_frame_dct ? kMotionFrame : static_cast<int>(GetBits(bs, 2));
    } else if (intra && c.concealment_motion_vectors) {
      // Concealment vectors come without a motion type, yet count and format below depend on it.
      m.motion_type = frame ? kMotionFrame : kMotionField;
    }
    // Number and kind of the vectors per direction. The picture structure must be tested first,
    // because the same two-bit code means frame motion in a frame picture and 16 x 8 motion in a
    // field picture. When no vectors follow, motion_type may be left over from an earlier
    // macroblock, and these values go unused.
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

    // The bit is present only where frame and field DCT are both possible and the macroblock has a
    // residual.
    dct_type = frame && !c.frame_pred_frame_dct && (type & (kMbIntra | kMbPattern)) ? static_cast<int>(GetBits(bs, 1)) : 0;

    if (type & kMbQuant) {
      const int code = static_cast<int>(GetBits(bs, 5));
      // The new scale stays in force for later macroblocks until another one is read or the next
      // slice begins. In the linear case code 5 gives 10.
      c.blk.quantiser_scale = c.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2;
    }
    // Concealment vectors are coded as forward vectors and use the forward sizes.
    if ((type & kMbForward) || (intra && c.concealment_motion_vectors)) {
      DecodeMotionVectors(bs, m.PMV, m.dmvector, m.motion_vertical_field_select, 0, count, format, c.r_size[0][0],
                          c.r_size[0][1], dmv, mvscale, &c.end_code);
      if (c.end_code) return false;
    }
    // Dual prime applies to forward prediction alone, so dmv is passed as 0.
    if (type & kMbBackward) {
      DecodeMotionVectors(bs, m.PMV, m.dmvector, m.motion_vertical_field_select, 1, count, format, c.r_size[1][0],
                          c.r_size[1][1], 0, mvscale, &c.end_code);
      if (c.end_code) return false;
    }
    // A marker bit follows concealment vectors; left unread, it would shift the coefficients by
    // one bit.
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
      // The extra chroma blocks are appended as low bits, which keeps block 0 at the top: pattern
      // 60 with extra bits 01 becomes 60 * 4 + 1 = 241 for 8 blocks.
      if (c.chroma_format == kChroma422) pattern = pattern * 4 + static_cast<int>(GetBits(bs, 2));
      else if (c.chroma_format == kChroma444) pattern = pattern * 64 + static_cast<int>(GetBits(bs, 6));
    } else {
      // Intra macroblocks carry no pattern, since all their blocks are coded: 6 blocks give 63.
      pattern = intra ? (1 << c.blocks) - 1 : 0;
    }

    DecodeBlocks(c.blk, intra, pattern, c.blocks, blocks);
    // The block decoder reports through its own end code. It is moved to the context and cleared,
    // or the next slice would fail on the old error.
    if (c.blk.end_code) {
      c.end_code = c.blk.end_code;
      c.blk.end_code = 0;
      ClearBlocks();
      return false;
    }

    // DC prediction runs only between neighbouring intra macroblocks. The reset follows
    // DecodeBlocks and so takes effect from the next macroblock on.
    if (!intra) c.blk.dc_predictor[0] = c.blk.dc_predictor[1] = c.blk.dc_predictor[2] = 0;
    // Concealment vectors remain as predictors for the next macroblock; without them an intra
    // macroblock restarts vector prediction from zero.
    if (intra && !c.concealment_motion_vectors) std::memset(m.PMV, 0, sizeof m.PMV);
    // A P macroblock with a residual but no vector is still predicted forward, with a zero vector.
    // This has to happen before Reconstruct, which uses the vectors and the field select.
    if (c.picture_coding_type == kPPicture && !(type & (kMbForward | kMbIntra))) {
      ResetForwardPredictors();
      ZeroMotion(false);
    }
    Reconstruct(address, intra, pattern);
    return true;
  }

  void Recovery() {
    if (e)
      ShowDecodingError(*e);
    else
      ++recoveries;
    c.end_code = 0;
  }

  // The picture's slices from the Bitstream's position on.
  void Run() {
    Bitstream& bs = *c.bs;
    for (;;) {
      NextStartCode(bs);
      const uint32_t code = GetBits(bs, 32);
      if (code < 0x101 || code > 0x1AF) {
        c.end_code = kBadSliceOrMotionCode;
        return;
      }
      if (!Slice(code)) return;
    }
  }

  // One slice after its start code `code`; false when the picture ends with it
  // (or, on a slice thread, when it reaches outside its addresses).
  bool Slice(uint32_t code) {
    Bitstream& bs = *c.bs;
    const int extension = ParseSliceHeader(bs, c.vertical_size, c.q_scale_type, &c.blk.quantiser_scale);
    int increment = AddressIncrement(c);
    if (c.end_code) return false;
    int address = (static_cast<int>(code & 0xFF) - 1 + extension * 128) * c.mb_columns - 1 + increment;
    int pending = 1;
    ResetPredictors();
    for (;;) {
      if (address >= c.macroblock_limit || outside) return false;
      if (pending == 0) {
        if (ShowBits(bs, 23) == 0) {
          if (c.end_code) Recovery();
          return true;
        }
        if (c.end_code) {
          Recovery();
          return true;
        }
        pending = AddressIncrement(c);
        if (c.end_code) {
          Recovery();
          return true;
        }
      }
      if (pending > 1) {
        Skipped(address);
      } else if (!Coded(address)) {
        Recovery();
        return true;
      }
      ++address;
      --pending;
    }
  }
};

// Whether a transform leaves an all-zero block all zero, so that uncoded blocks of
// predicted macroblocks can be passed over.
bool MapsZeroToZero(IdctFn f) {
  // A transform that made anything else of zeros would alter the prediction even in uncoded
  // blocks, and Reconstruct then has to run it on all of them.
  alignas(16) int16_t block[64] = {};
  f(block);
  for (int16_t v : block)
    if (v) return false;
  return true;
}


// Slice threads. The picture's bytes, from the Bitstream's position to the first
// start code that is not a slice's, are gathered on the worker with the place of
// every slice start code; the slices are decoded on the engine's pool, those of
// one macroblock row in order on one thread, each into its own row; then the
// worker checks that decoding them in order would have read the same slices and
// ended the picture at the same place. Anything else (damage that makes a slice
// run past the next start code or out of its row, rows met twice, the end of the
// sources or a stop within the picture) restores the rows and decodes the picture
// again in order from the gathered bytes, going on into the stream when it needs
// more: the frame store and the reader end as one thread leaves them.

// The Bitstream's state at byte `at` of a picture's gathered bytes (a multiple of
// four from where the window of the real reader began). Past the last byte it
// reads from `spill`'s reader, or zeros (setting overrun).
struct MemoryBits {
  SectorReader reader;
  Bitstream bs;
  const uint8_t* data = nullptr;

  void Start(const uint8_t* bytes, int64_t size, int64_t at, Bitstream* spill) {
    data = bytes;
    const int64_t word = at / 4 * 4;
    reader.buffer = bytes + word;
    reader.read_ptr = 0;
    reader.packet_end = size - word;
    reader.spill = spill;
    reader.spilled = 0;
    reader.overrun = false;
    bs.reader = &reader;
    bs.engine = nullptr;
    LoadNextWordSlow(bs);
    bs.current_word = bs.next_word;
    LoadNextWordSlow(bs);
    bs.bits_left = 32 - 8 * static_cast<int>(at - word);
  }
  // Bytes delivered into the window (those of the next word included).
  int64_t Consumed() const { return (reader.buffer - data) + reader.read_ptr + reader.spilled; }
  // Bit position of the next unread bit.
  int64_t BitPosition() const { return (Consumed() - 8) * 8 + (32 - bs.bits_left); }
};

// More than any picture's bytes.
constexpr int64_t kMaxGathered = int64_t{8} << 20;

void AppendWord(std::vector<uint8_t>& v, uint32_t w) {
  for (int i = 24; i >= 0; i -= 8) v.push_back(static_cast<uint8_t>(w >> i));
}

// Gathers the picture's bytes (SliceWork) and leaves the reader as the start code
// search would at the first start code that is not a slice's; after the end of
// the sources (or a stop) met on the way, with the window empty of start codes so
// that the next read meets it again.
void GatherPicture(Engine& e, SliceWork& w) {
  Bitstream& bs = e.bs;
  SectorReader& r = e.reader;
  std::vector<uint8_t>& d = w.data;
  d.clear();
  w.slices.clear();
  w.terminator = -1;
  w.truncated = false;
  w.limited = false;
  AppendWord(d, bs.current_word);
  AppendWord(d, bs.next_word);
  w.start_bit = 32 - bs.bits_left;
  const FindPrefixFn find = StartCode().find_prefix;
  auto more = [&] {
    const int64_t limit = r.packet_end < kSectorSize ? r.packet_end : kSectorSize;
    const int64_t n = limit - r.read_ptr;
    if (n > 0) {
      d.insert(d.end(), r.buffer + r.read_ptr, r.buffer + limit);
      r.read_ptr = limit;
      return n;
    }
    d.push_back(FetchByte(bs));
    return int64_t{1};
  };
  // Whatever leaves the gathering (the run ending in a read, a read error), the
  // reader reads for itself again.
  struct ReadAhead {
    SectorReader& r;
    explicit ReadAhead(SectorReader& reader) : r(reader) { r.read_ahead = true; }
    ~ReadAhead() { r.read_ahead = false; }
  } read_ahead(r);
  try {
    int64_t scan = (w.start_bit + 7) / 8;
    for (;;) {
      const int64_t size = static_cast<int64_t>(d.size());
      const int64_t at = find(d.data(), scan, size);
      if (at < 0) {
        scan = std::max(scan, size - 2);
      } else if (at + 3 >= size) {
        scan = at;
      } else {
        const uint8_t code = d[static_cast<size_t>(at) + 3];
        if (code >= 0x01 && code <= 0xAF) {
          w.slices.push_back(at);
          scan = at + 4;
          continue;
        }
        w.terminator = at;
        break;
      }
      if (static_cast<int64_t>(d.size()) >= kMaxGathered) {
        // No picture is this long: a stretch without start codes (or damage). The
        // picture is decoded in order, reading on from here; the reader stands at
        // the last whole word gathered.
        while (d.size() % 4) d.push_back(FetchByte(bs));
        w.limited = true;
        bs.current_word = LoadBigEndian32(d.data() + d.size() - 8);
        bs.next_word = LoadBigEndian32(d.data() + d.size() - 4);
        bs.bits_left = 32;
        return;
      }
      more();
    }
    // The window the search leaves: the word holding the prefix and the next.
    const int64_t end = w.terminator / 4 * 4 + 8;
    int64_t last = 0;
    while (static_cast<int64_t>(d.size()) < end) last = more();
    const int64_t excess = static_cast<int64_t>(d.size()) - end;
    if (excess > 0) {
      r.read_ptr -= excess;
      d.resize(static_cast<size_t>(end));
    }
    (void)last;
    bs.current_word = LoadBigEndian32(d.data() + end - 8);
    bs.next_word = LoadBigEndian32(d.data() + end - 4);
    bs.bits_left = 32 - 8 * static_cast<int>(w.terminator % 4);
  } catch (const ReadAheadEnds&) {
    w.truncated = true;
    r.feeding_video = false;
    bs.current_word = bs.next_word = 0xFFFFFFFFu;
    bs.bits_left = 32;
  }
}

// Decodes the picture in order from the gathered bytes, reading on from the
// stream past them, and leaves the reader where one thread would.
void DecodeGatheredInOrder(Engine& e, PictureContext& c, SliceWork& w) {
  MemoryBits mem;
  const int64_t size = static_cast<int64_t>(w.data.size());
  mem.Start(w.data.data(), size, w.start_bit / 32 * 4, &e.bs);
  mem.bs.bits_left = 32 - static_cast<int>(w.start_bit % 32);
  c.bs = &mem.bs;
  c.blk.bs = &mem.bs;
  {
    SliceDecoder d(&e, c);
    d.Run();
  }
  c.bs = &e.bs;
  c.blk.bs = &e.bs;
  // The reader stands past the gathered bytes: where the memory reader stopped
  // within the last two words or beyond them, take its window; before them, the
  // start code search from there finds only slices up to where the reader is.
  const int64_t window_start = size - 8;
  if (mem.reader.spilled > 0 || (!w.truncated && mem.Consumed() - 8 >= window_start)) {
    e.bs.current_word = mem.bs.current_word;
    e.bs.next_word = mem.bs.next_word;
    e.bs.bits_left = mem.bs.bits_left;
  }
}

void DecodeSlicesThreaded(Engine& e, PictureContext& c, SliceWork& w, int threads) {
  GatherPicture(e, w);
  const int n = static_cast<int>(w.slices.size());
  const int rows = c.macroblock_limit / c.mb_columns;
  // Tasks: the runs of slices that start in the same row.
  std::vector<int>& task_first = w.task_first;
  task_first.clear();
  bool parallel = n >= 2 && c.vertical_size <= 2800 && !w.truncated && !w.limited;
  std::vector<uint8_t>& seen = w.row_seen;
  seen.assign(static_cast<size_t>(rows), 0);
  for (int k = 0; k < n && parallel; ++k) {
    const int row = w.data[static_cast<size_t>(w.slices[static_cast<size_t>(k)]) + 3] - 1;
    if (k > 0 && row == w.data[static_cast<size_t>(w.slices[static_cast<size_t>(k - 1)]) + 3] - 1) continue;
    if (row >= rows || seen[static_cast<size_t>(row)]) parallel = false;
    else seen[static_cast<size_t>(row)] = 1;
    task_first.push_back(k);
  }
  if (!parallel || task_first.size() < 2) {
    ++w.pictures_in_order;
    DecodeGatheredInOrder(e, c, w);
    return;
  }
  task_first.push_back(n);
  const int tasks = static_cast<int>(task_first.size()) - 1;
  w.results.assign(static_cast<size_t>(n), SliceResult{});

  // Each row's bytes in every plane, kept before its task writes them.
  const BlockLayout layout(c);
  const bool bottom = c.picture_structure == kBottomField;
  const ptrdiff_t row_bytes[3] = {layout.luma_row, layout.chroma_row, layout.chroma_row};
  uint8_t* plane_base[3] = {c.cur[0] - (bottom ? c.W : 0), c.cur[1] - (bottom ? c.CW : 0),
                            c.cur[2] - (bottom ? c.CW : 0)};
  const ptrdiff_t per_row = row_bytes[0] + 2 * row_bytes[1];
  w.backup.resize(static_cast<size_t>(per_row) * static_cast<size_t>(rows));
  auto band = [&](int row, int p) { return plane_base[p] + row * row_bytes[p]; };
  auto saved = [&](int row, int p) {
    return w.backup.data() + row * per_row + (p == 0 ? 0 : row_bytes[0] + (p - 1) * row_bytes[1]);
  };
  auto row_of = [&](int k) { return w.data[static_cast<size_t>(w.slices[static_cast<size_t>(k)]) + 3] - 1; };
  const int64_t size = static_cast<int64_t>(w.data.size());

  EngineThreadPool().Run(tasks, threads, [&](int t) {
    const int first = task_first[static_cast<size_t>(t)], last = task_first[static_cast<size_t>(t) + 1];
    const int row = row_of(first);
    for (int p = 0; p < 3; ++p) std::memcpy(saved(row, p), band(row, p), static_cast<size_t>(row_bytes[p]));
    PictureContext tc = c;
    MemoryBits mem;
    tc.bs = &mem.bs;
    tc.blk.bs = &mem.bs;
    for (int k = first; k < last; ++k) {
      SliceResult& res = w.results[static_cast<size_t>(k)];
      const int64_t at = w.slices[static_cast<size_t>(k)];
      mem.Start(w.data.data(), size, at, nullptr);
      tc.end_code = 0;
      tc.reads_current = false;
      SliceDecoder d(nullptr, tc);
      d.first_address = row * c.mb_columns;
      d.end_address = d.first_address + c.mb_columns;
      const uint32_t code = GetBits(mem.bs, 32);
      res.ends_picture = !d.Slice(code);
      res.end_bit = mem.BitPosition();
      res.end_code = tc.end_code;
      res.recoveries = d.recoveries;
      res.unsafe = d.outside || mem.reader.overrun || tc.reads_current;
      res.done = true;
      if (res.ends_picture || res.unsafe) break;
    }
  });

  // Would one thread have read these slices, and ended where they end?
  bool same = true;
  for (int k = 0; k < n && same; ++k) {
    const SliceResult& res = w.results[static_cast<size_t>(k)];
    const int64_t next = k + 1 < n ? w.slices[static_cast<size_t>(k) + 1] : w.terminator;
    if (!res.done || res.unsafe || (res.end_bit + 7) / 8 > next || (res.ends_picture && k != n - 1)) same = false;
  }
  if (!same) {
    for (int t = 0; t < tasks; ++t) {
      const int row = row_of(task_first[static_cast<size_t>(t)]);
      for (int p = 0; p < 3; ++p) std::memcpy(band(row, p), saved(row, p), static_cast<size_t>(row_bytes[p]));
    }
    ++w.pictures_in_order;
    DecodeGatheredInOrder(e, c, w);
    return;
  }
  ++w.pictures_in_parallel;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < w.results[static_cast<size_t>(k)].recoveries; ++i) ShowDecodingError(e);
  const SliceResult& last = w.results[static_cast<size_t>(n) - 1];
  if (last.ends_picture) {
    c.end_code = last.end_code;
  } else {
    // The start code after the last slice, which the slice loop reads and refuses.
    GetBits(e.bs, 32);
    c.end_code = kBadSliceOrMotionCode;
  }
}

}  // namespace

int DecodeThreads(const Settings& s) {
  if (s.decode_threads > 0) return s.decode_threads;
  // The default can be set for a whole test run (or a serving program).
  if (const char* v = std::getenv("TESSALY_DECODE_THREADS")) {
    const int n = std::atoi(v);
    if (n > 0) return std::min(n, 256);
  }
  return AvailableProcessors();
}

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
  c.vertical_size = s.vertical_size;
  c.field_lines = f.coded_height / 2;
  // A picture that begins with an error still set ends at its first slice.
  if (c.end_code == 0) {
    const int threads = DecodeThreads(e.run_settings);
    if (threads > 1) {
      if (!e.dec.slice_work) e.dec.slice_work = std::make_shared<SliceWork>();
      DecodeSlicesThreaded(e, c, *e.dec.slice_work, threads);
    } else {
      SliceDecoder d(&e, c);
      d.Run();
    }
  }
  e.run.end_code = c.end_code;
}

}  // namespace tessaly
