// AC-3 decoder (ATSC A/52). See ac3_decoder.h.
#include "audio/ac3/ac3_decoder.h"

#include <initializer_list>
#include <utility>

#include "audio/ac3/ac3_imdct.h"
#include "audio/ac3/ac3_mix.h"
#include "project/setting_codes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tessaly {
namespace {

// ---------------------------------------------------------------- constant tables

constexpr uint16_t kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr uint32_t kSampleRates[3] = {48000, 44100, 32000};
// Full-bandwidth channels by acmod. The LFE channel is not counted: it has its own fields and sits
// in slot 5 of coef and delay.
constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// These values are in the allocation's units, in which one exponent step (a factor of 2 in
// amplitude) is 128. The codes that index them are read as 2- or 3-bit fields, so they cannot run
// past the tables.
constexpr int16_t kSlowDecay[4] = {15, 17, 19, 21};
constexpr int16_t kFastDecay[4] = {63, 83, 103, 123};
constexpr int16_t kSlowGain[4] = {1344, 1240, 1144, 1040};
constexpr int16_t kDbPerBit[4] = {0, 1792, 2304, 2816};
constexpr int16_t kFloor[8] = {752, 688, 624, 560, 496, 368, 240, -2048};
constexpr int16_t kFastGain[8] = {128, 256, 384, 512, 640, 768, 896, 1024};

// Hearing threshold by band, columns fscod 0, 1, 2.
constexpr int16_t kHth[50][3] = {
    {0x04d0, 0x04f0, 0x0580}, {0x04d0, 0x04f0, 0x0580}, {0x0440, 0x0460, 0x04b0}, {0x0400, 0x0410, 0x0450},
    {0x03e0, 0x03e0, 0x0420}, {0x03c0, 0x03d0, 0x03f0}, {0x03b0, 0x03c0, 0x03e0}, {0x03b0, 0x03b0, 0x03d0},
    {0x03a0, 0x03b0, 0x03c0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0}, {0x03a0, 0x03a0, 0x03b0},
    {0x03a0, 0x03a0, 0x03a0}, {0x0390, 0x03a0, 0x03a0}, {0x0390, 0x0390, 0x03a0}, {0x0390, 0x0390, 0x03a0},
    {0x0380, 0x0390, 0x03a0}, {0x0380, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0}, {0x0370, 0x0380, 0x03a0},
    {0x0360, 0x0370, 0x0390}, {0x0360, 0x0370, 0x0390}, {0x0350, 0x0360, 0x0390}, {0x0350, 0x0360, 0x0390},
    {0x0340, 0x0350, 0x0380}, {0x0340, 0x0350, 0x0380}, {0x0330, 0x0340, 0x0380}, {0x0320, 0x0340, 0x0370},
    {0x0310, 0x0320, 0x0360}, {0x0300, 0x0310, 0x0350}, {0x02f0, 0x0300, 0x0340}, {0x02f0, 0x02f0, 0x0330},
    {0x02f0, 0x02f0, 0x0320}, {0x02f0, 0x02f0, 0x0310}, {0x0300, 0x02f0, 0x0300}, {0x0310, 0x0300, 0x02f0},
    {0x0340, 0x0320, 0x02f0}, {0x0390, 0x0350, 0x02f0}, {0x03e0, 0x0390, 0x0300}, {0x0420, 0x03e0, 0x0310},
    {0x0460, 0x0420, 0x0330}, {0x0490, 0x0450, 0x0350}, {0x04a0, 0x04a0, 0x03c0}, {0x0460, 0x0490, 0x0410},
    {0x0440, 0x0460, 0x0470}, {0x0440, 0x0440, 0x04a0}, {0x0520, 0x0480, 0x0460}, {0x0800, 0x0630, 0x0440},
    {0x0840, 0x0840, 0x0450}, {0x0840, 0x0840, 0x04e0},
};

// bap by address (psd - mask) >> 5.
constexpr uint8_t kBapTab[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,  6,  6,  6,  7,  7, 7,
                                 7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13,
                                 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

// Mantissa bits by bap. The zeros at 1, 2 and 4 do not mean "no data": those baps share one code
// among several mantissas, and ReadMantissa handles them before it looks here.
constexpr int kMantBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

// Quantiser levels as 16-bit fractions, spaced 2/N of full scale and symmetric about zero. With 3
// levels, 21845/32768 is 2/3; with 5 levels, 26214/32768 is 4/5.
constexpr int16_t kLevels3[3] = {-21845, 0, 21845};
constexpr int16_t kLevels5[5] = {-26214, -13107, 0, 13107, 26214};
constexpr int16_t kLevels7[7] = {-28086, -18724, -9362, 0, 9362, 18724, 28086};
constexpr int16_t kLevels11[11] = {-29789, -23831, -17873, -11915, -5957, 0, 5957, 11915, 17873, 23831, 29789};
constexpr int16_t kLevels15[15] = {-30583, -26214, -21845, -17476, -13107, -8738, -4369, 0,
                                   4369,   8738,   13107,  17476,  21845,  26214,  30583};

// Centre and surround weights by cmixlev and surmixlev. The largest of each, 0.2928 + 0.2928,
// together with the 0.4143 given to the front channel comes to 0.9999, so those weights stay
// within full scale.
constexpr double kCentreLevel[4] = {0.2928, 0.2468, 0.2071, 0.2468};
constexpr double kSurroundLevel[4] = {0.2928, 0.2071, 0.0, 0.2071};
// Coefficients of SurroundStep. A constant input passes with gain 1: 4 * 0.12531781 equals 1 -
// 0.77997062 + 0.28124186, both 0.50127124. Changing one of them alone alters the level of the
// surround signal.
constexpr double kSfB0 = 0.12531781, kSfA1 = 0.77997062, kSfA2 = 0.28124186;

// Lookup tables for band layout, grouped codes, exponent scaling and CRC. The constructor has to
// stay usable in a constant expression, which is why the logarithm table is kept apart from it.
struct Tables {
  int16_t bndtab[50], bndsz[50];
  uint8_t masktab[256];
  int8_t expgrp[125][3];
  uint8_t grp3[27][3], grp5[125][3], grp11[121][2];
  double expscale[25];  // single-precision values 2^-15 .. 2^-39, held as doubles
  // CRC of one byte followed by 0..3 zero bytes, for four bytes a step.
  uint16_t crc[4][256];

  constexpr Tables()
      : bndtab{}, bndsz{}, masktab{}, expgrp{}, grp3{}, grp5{}, grp11{}, expscale{}, crc{} {
    // The band layout is built from runs of equal widths: 28*1 + 7*3 + 6*6 + 4*12 + 5*24 = 253
    // bins in 50 bands. Bin 37, for example, falls in band 31, which starts at 28 + 3*3 = 37.
    int b = 0, bin = 0;
    auto add = [&](int count, int size) {
      for (int i = 0; i < count; ++i, ++b) {
        bndtab[b] = int16_t(bin);
        bndsz[b] = int16_t(size);
        for (int k = 0; k < size; ++k) masktab[bin++] = uint8_t(b);
      }
    };
    add(28, 1), add(7, 3), add(6, 6), add(4, 12), add(5, 24);
    // Bins 253 to 255 belong to no band and map to 0. Callers look up the band of end - 1, and end
    // is at most 253, so this filler is not used as a band.
    for (; bin < 256; ++bin) masktab[bin] = 0;
    // Splits a code into three base-5 digits, first digit most significant. Code 67 has the digits
    // 2, 3, 2, which give the exponent steps 0, +1, 0 and the quantiser indices 2, 3, 2.
    for (int g = 0; g < 125; ++g) {
      expgrp[g][0] = int8_t(g / 25 - 2), expgrp[g][1] = int8_t((g % 25) / 5 - 2), expgrp[g][2] = int8_t(g % 5 - 2);
      grp5[g][0] = uint8_t(g / 25), grp5[g][1] = uint8_t((g % 25) / 5), grp5[g][2] = uint8_t(g % 5);
    }
    for (int g = 0; g < 27; ++g) grp3[g][0] = uint8_t(g / 9), grp3[g][1] = uint8_t((g % 9) / 3), grp3[g][2] = uint8_t(g % 3);
    for (int g = 0; g < 121; ++g) grp11[g][0] = uint8_t(g / 11), grp11[g][1] = uint8_t(g % 11);
    for (int e = 0; e < 25; ++e) expscale[e] = 1.0 / double(uint64_t{1} << (15 + e));  // exact in float too
    for (int i = 0; i < 256; ++i) {
      // One byte is run through the polynomial 0x8005, high bit first. Byte 1 reaches the top bit
      // after seven shifts and the eighth gives 0x8005.
      uint16_t c = uint16_t(i << 8);
      for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      crc[0][i] = c;
    }
    // Each further table feeds one more zero byte into the previous one, which is what lets Ac3Crc
    // combine four lookups with XOR.
    for (int t = 1; t < 4; ++t)
      for (int i = 0; i < 256; ++i) crc[t][i] = uint16_t((crc[t - 1][i] << 8) ^ crc[0][crc[t - 1][i] >> 8]);
  }
};

constexpr Tables kTables;

// Log-addition in the allocation's units of 3/64 dB: the level that adding a band
// 2i units weaker raises the stronger one by, rounded down. It needs the math
// library, so it is made at its first use.
struct LogAddition {
  // Entry 0 is 64, the 3 dB rise when two equal levels are added. Entries fall towards 0 as the
  // gap grows, so a much weaker band leaves the stronger one unchanged.
  int16_t v[256];
  LogAddition() {
    for (int i = 0; i < 256; ++i)
      v[i] = int16_t(std::floor(64.0 / 3.0 * 10.0 * std::log10(1.0 + std::pow(10.0, -i * 3.0 / 320.0))));
  }
};
const int16_t* LogAdditionTable() {
  // The table is a function-local static, so its construction is thread-safe. Ac3DecoderInit calls
  // this function to have it built before decoding starts.
  static const LogAddition t;
  return t.v;
}
const Tables& T() { return kTables; }

// ---------------------------------------------------------------- bit reader

inline __attribute__((always_inline)) uint32_t GetBits(Ac3Decoder& d, int n) {
  // An overrun returns 0 and parks the position at the end, so every later read fails too. Parsers
  // can therefore read a run of fields and test d.error once afterwards. n has to be at least 1,
  // since n = 0 would shift by 64.
  if (d.bit_pos + n > d.bit_end) {
    d.error = true;
    d.bit_pos = d.bit_end;
    return 0;
  }
  // One unaligned big-endian 8-byte load; the frame buffer has 8 zero bytes after
  // the frame for the last ones.
  uint64_t w;
  std::memcpy(&w, d.frame + (d.bit_pos >> 3), sizeof w);
  w = __builtin_bswap64(w);
  // The left shift drops the bits of the first byte that are already used, and the right shift
  // leaves the n wanted ones. At most 7 bits are lost, so any width up to 32 fits in the 64
  // loaded.
  const uint32_t v = uint32_t((w << (d.bit_pos & 7)) >> (64 - n));
  d.bit_pos += n;
  return v;
}

uint16_t Get(Ac3Decoder& d, int n) { return uint16_t(GetBits(d, n)); }

void ShowMarker(Ac3Decoder& d) {
  ++d.error_markers;
  if (d.on_error) d.on_error(d.on_error_context, kAc3ErrorMarker);
}

uint32_t NextRandom(Ac3Decoder& d) {
  // A linear congruential generator modulo 2^32. The result is taken from the upper half because
  // the low bits of such a generator repeat after short periods.
  d.rand_state = d.rand_state * 214013u + 2531011u;
  return (d.rand_state >> 16) & 0x7FFF;
}

// Maps 0..32767 onto about -23170..23170, which is 0.707 of full scale either way. Each call
// advances rand_state, so the order of the calls is part of the output.
int16_t Dither(Ac3Decoder& d) { return int16_t(int(double(NextRandom(d)) * 1.4142277291177099) - 23170); }

// ---------------------------------------------------------------- side information

void ParseBsi(Ac3Decoder& d) {
  Ac3Bsi& b = d.bsi;
  b.bsid = Get(d, 5), b.bsmod = Get(d, 3), b.acmod = Get(d, 3);
  // The mix levels are present just in the modes that have those channels: cmixlev for acmod 3, 5
  // and 7, surmixlev for 4 to 7. BlockOutput uses them in the same modes, so an old value left by
  // another mode does no harm.
  if ((b.acmod & 1) && b.acmod != 1) b.cmixlev = Get(d, 2);
  if (b.acmod & 4) b.surmixlev = Get(d, 2);
  if (b.acmod == 2) b.dsurmod = Get(d, 2);
  b.lfeon = Get(d, 1);
  b.dialnorm = Get(d, 5);
  if ((b.compre = Get(d, 1))) b.compr = Get(d, 8);
  if ((b.langcode = Get(d, 1))) b.langcod = Get(d, 8);
  if ((b.audprodie = Get(d, 1))) b.mixlevel = Get(d, 5), b.roomtyp = Get(d, 2);
  if (b.acmod == 0) {
    b.dialnorm2 = Get(d, 5);
    if ((b.compr2e = Get(d, 1))) b.compr2 = Get(d, 8);
    if ((b.langcod2e = Get(d, 1))) b.langcod2 = Get(d, 8);
    if ((b.audprodi2e = Get(d, 1))) b.mixlevel2 = Get(d, 5), b.roomtyp2 = Get(d, 2);
  }
  b.copyrightb = Get(d, 1), b.origbs = Get(d, 1);
  if ((b.timecod1e = Get(d, 1))) b.timecod1 = Get(d, 14);
  if ((b.timecod2e = Get(d, 1))) b.timecod2 = Get(d, 14);
  if ((b.addbsie = Get(d, 1))) {
    b.addbsil = Get(d, 6);
    // addbsil is the byte count less one, so 0 still means one byte, and 63 gives 64.
    for (int i = 0; i <= b.addbsil; ++i) b.addbsi[i] = uint8_t(Get(d, 8));
  }
  b.nfchans = uint16_t(kNfchans[b.acmod]);
}

bool InCpl(const Ac3AudioBlock& a, int ch) { return a.cplinu && a.chincpl[ch]; }

void ParseDelta(Ac3Decoder& d, uint16_t& nseg, uint16_t* offst, uint16_t* len, uint16_t* ba) {
  // nseg holds the segment count less one. The 3-bit field gives 1 to 8 segments, and Allocate
  // loops with the same inclusive bound.
  nseg = Get(d, 3);
  for (int s = 0; s <= nseg; ++s) offst[s] = Get(d, 5), len[s] = Get(d, 4), ba[s] = Get(d, 3);
}

// Returns false on data that would index past the arrays (error flag set).
bool ParseAudioBlock(Ac3Decoder& d) {
  const Ac3Bsi& b = d.bsi;
  // d.ab keeps its contents from block to block. A field whose "new data" flag is 0 stays as it
  // was, which is how a block reuses earlier coupling, exponents and allocation parameters.
  Ac3AudioBlock& a = d.ab;
  const int nf = b.nfchans;
  for (int ch = 0; ch < nf; ++ch) a.blksw[ch] = Get(d, 1);
  for (int ch = 0; ch < nf; ++ch) {
    a.dithflag[ch] = Get(d, 1);
    if (d.test_no_dither && a.dithflag[ch]) {
      // The flag is cleared in the frame buffer as well as in the parsed state, so on_frame later
      // receives the changed bytes. The bit just read is at bit_pos - 1. After an overrun the flag
      // reads as 0 and this is not reached.
      d.frame[(d.bit_pos - 1) >> 3] = uint8_t(d.frame[(d.bit_pos - 1) >> 3] & ~(0x80 >> ((d.bit_pos - 1) & 7)));
      a.dithflag[ch] = 0;
    }
  }
  if ((a.dynrnge = Get(d, 1))) a.dynrng = Get(d, 8);
  if (b.acmod == 0 && (a.dynrng2e = Get(d, 1))) a.dynrng2 = Get(d, 8);
  if ((a.cplstre = Get(d, 1))) {
    if ((a.cplinu = Get(d, 1))) {
      for (int ch = 0; ch < nf; ++ch) a.chincpl[ch] = Get(d, 1);
      if (b.acmod == 2) a.phsflginu = Get(d, 1);
      a.cplbegf = Get(d, 4), a.cplendf = Get(d, 4);
      // Each sub-band is 12 bins wide. With cplbegf 2 and cplendf 5 there are 6 of them, from bin
      // 61 up to but not including 133, which is 72 bins.
      a.ncplsubnd = int16_t(3 + a.cplendf - a.cplbegf);
      if (a.ncplsubnd < 1 || a.ncplsubnd > 18) {
        d.error = true;
        return false;
      }
      // A set cplbndstrc bit joins the sub-band to the one before it, so every set bit takes one
      // off the number of bands. Sub-band 0 has no bit and always opens a band.
      a.ncplbnd = a.ncplsubnd;
      for (int s = 1; s < a.ncplsubnd; ++s) {
        a.cplbndstrc[s] = Get(d, 1);
        a.ncplbnd = int16_t(a.ncplbnd - a.cplbndstrc[s]);
      }
      a.cplstrtmant = int16_t(12 * a.cplbegf + 37);
      a.cplendmant = int16_t(12 * a.cplendf + 73);
    }
  }
  if (a.cplinu) {
    for (int ch = 0; ch < nf; ++ch) {
      if (!a.chincpl[ch]) continue;
      if ((a.cplcoe[ch] = Get(d, 1))) {
        a.mstrcplco[ch] = Get(d, 2);
        for (int bnd = 0; bnd < a.ncplbnd; ++bnd) a.cplcoexp[ch][bnd] = Get(d, 4), a.cplcomant[ch][bnd] = Get(d, 4);
      }
    }
    if (b.acmod == 2 && a.phsflginu && (a.cplcoe[0] || a.cplcoe[1]))
      for (int bnd = 0; bnd < a.ncplbnd; ++bnd) a.phsflg[bnd] = Get(d, 1);
  }
  if (b.acmod == 2 && (a.rematstr = Get(d, 1))) {
    // Coupling takes the place of the upper rematrixing bands, so fewer flags are sent when it
    // starts low. Rematrix derives the same count, and the two expressions must stay equal.
    const int n = (!a.cplinu || a.cplbegf > 2) ? 4 : a.cplbegf > 0 ? 3 : 2;
    for (int i = 0; i < n; ++i) a.rematflg[i] = Get(d, 1);
  }
  if (a.cplinu) a.cplexpstr = Get(d, 2);
  for (int ch = 0; ch < nf; ++ch) a.chexpstr[ch] = Get(d, 2);
  if (b.lfeon) a.lfeexpstr = Get(d, 1);
  for (int ch = 0; ch < nf; ++ch) {
    if (a.chexpstr[ch] == 0) continue;
    if (!InCpl(a, ch)) {
      a.chbwcod[ch] = Get(d, 6);
      if (a.chbwcod[ch] > 60) {  // would reach past bin 252
        d.error = true;
        return false;
      }
    }
    // Bins covered by one 7-bit group: 3, 6 or 12 for strategies 1, 2 and 3, since a group holds
    // three steps and each is repeated 1, 2 or 4 times.
    const int grpsize = 3 << (a.chexpstr[ch] - 1);
    // A coupled channel ends where the coupling range begins. Otherwise the bandwidth code sets
    // the end: 60 gives 3 * 60 + 73 = 253, one past the last usable bin.
    a.endmant[ch] = int16_t(InCpl(a, ch) ? a.cplstrtmant : 3 * a.chbwcod[ch] + 73);
    // Bin 0 comes from the absolute exponent, so the groups cover endmant - 1 bins, rounded up.
    // For endmant 76 and groups of 12 this is 84 / 12 = 7 groups, reaching a little past endmant.
    a.nchgrps[ch] = int16_t((a.endmant[ch] + grpsize - 4) / grpsize);
  }
  if (a.cplinu && a.cplexpstr != 0) {
    const int grpsize = 3 << (a.cplexpstr - 1);
    // No rounding up and no bin taken off: the coupling range is a multiple of 12 bins, which
    // every group size divides, and its absolute exponent is not stored in a bin.
    a.ncplgrps = int16_t((a.cplendmant - a.cplstrtmant) / grpsize);
    a.cplabsexp = Get(d, 4);
    for (int g = 0; g < a.ncplgrps; ++g) a.cplexps[g] = Get(d, 7);
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (a.chexpstr[ch] == 0) continue;
    a.chabsexp[ch] = Get(d, 4);
    for (int g = 0; g < a.nchgrps[ch]; ++g) a.chexps[ch][g] = Get(d, 7);
    a.gainrng[ch] = Get(d, 2);
  }
  if (b.lfeon && a.lfeexpstr) {
    // The LFE channel has a fixed shape: one absolute exponent and two groups of three, 7 bins in
    // all.
    a.lfeexps[0] = Get(d, 4);
    a.lfeexps[1] = Get(d, 7), a.lfeexps[2] = Get(d, 7);
  }
  if ((a.baie = Get(d, 1)))
    a.sdcycod = Get(d, 2), a.fdcycod = Get(d, 2), a.sgaincod = Get(d, 2), a.dbpbcod = Get(d, 2), a.floorcod = Get(d, 3);
  if ((a.snroffste = Get(d, 1))) {
    a.csnroffst = Get(d, 6);
    if (a.cplinu) a.cplfsnroffst = Get(d, 4), a.cplfgaincod = Get(d, 3);
    for (int ch = 0; ch < nf; ++ch) a.fsnroffst[ch] = Get(d, 4), a.fgaincod[ch] = Get(d, 3);
    if (b.lfeon) a.lfefsnroffst = Get(d, 4), a.lfefgaincod = Get(d, 3);
  }
  if (a.cplinu && (a.cplleake = Get(d, 1))) a.cplfleak = Get(d, 3), a.cplsleak = Get(d, 3);
  if ((a.deltbaie = Get(d, 1))) {
    if (a.cplinu) a.cpldeltbae = Get(d, 2);
    for (int ch = 0; ch < nf; ++ch) a.deltbae[ch] = Get(d, 2);
    if (a.cplinu && a.cpldeltbae == 1) ParseDelta(d, a.cpldeltnseg, a.cpldeltoffst, a.cpldeltlen, a.cpldeltba);
    for (int ch = 0; ch < nf; ++ch)
      if (a.deltbae[ch] == 1) ParseDelta(d, a.deltnseg[ch], a.deltoffst[ch], a.deltlen[ch], a.deltba[ch]);
  }
  if ((a.skiple = Get(d, 1))) {
    a.skipl = Get(d, 9);
    // The skipped bytes have to be read past, because the mantissas start right after them.
    for (int i = 0; i < a.skipl; ++i) Get(d, 8);
  }
  return !d.error;
}

// ---------------------------------------------------------------- exponents

// Unpacks ngrps groups into exps from bin `first`; returns false on an invalid code
// or an exponent outside 0..24.
bool UnpackExponents(Ac3Decoder& d, int strategy, int running, const uint16_t* groups, int ngrps, int16_t* exps,
                     int first, int limit) {
  // Strategies 1, 2 and 3 write each exponent to 1, 2 or 4 neighbouring bins. Strategy 0 means
  // reuse, and the callers filter it out before coming here.
  const int repeat = 1 << (strategy - 1);
  int bin = first;
  for (int g = 0; g < ngrps; ++g) {
    if (groups[g] > 124) return d.error = true, false;
    for (int k = 0; k < 3; ++k) {
      // Exponents are sent as differences, so the running value goes on across groups. From 5,
      // code 67 (steps 0, +1, 0) gives 5, 6, 6.
      running += T().expgrp[groups[g]][k];
      if (running < 0 || running > 24) return d.error = true, false;
      for (int r = 0; r < repeat; ++r) {
        // Groups may pass the channel's endmant but not limit, which keeps the writes inside the
        // array.
        if (bin >= limit) return d.error = true, false;
        exps[bin++] = int16_t(running);
      }
    }
  }
  return true;
}

void UnpackAllExponents(Ac3Decoder& d) {
  Ac3AudioBlock& a = d.ab;
  for (int ch = 0; ch < d.bsi.nfchans; ++ch) {
    if (a.chexpstr[ch] == 0) continue;
    // The allocation key does not contain the exponents, so new ones have to drop the cached
    // result here. Without this AllocateSlot could keep bit counts that belong to the old
    // spectrum.
    d.alloc_valid[ch] = false;
    if (a.chabsexp[ch] > 24) return void(d.error = true);
    a.exps[ch][0] = int16_t(a.chabsexp[ch]);
    if (!UnpackExponents(d, a.chexpstr[ch], a.chabsexp[ch], a.chexps[ch], a.nchgrps[ch], a.exps[ch], 1, 253)) return;
  }
  if (a.cplinu && a.cplexpstr != 0) d.alloc_valid[5] = false;
  if (a.cplinu && a.cplexpstr != 0 &&
      !UnpackExponents(d, a.cplexpstr, a.cplabsexp * 2, a.cplexps, a.ncplgrps, a.cplexp, a.cplstrtmant, 253))
    return;
  if (d.bsi.lfeon && a.lfeexpstr) {
    d.alloc_valid[6] = false;
    if (a.lfeexps[0] > 24) return void(d.error = true);
    a.lfeexp[0] = int16_t(a.lfeexps[0]);
    UnpackExponents(d, 1, a.lfeexps[0], a.lfeexps + 1, 2, a.lfeexp, 1, 7);
  }
}

// ---------------------------------------------------------------- bit allocation

int LowComp(int a, int b0, int b1, int bin) {
  // Tracks a low-frequency correction from band to band. A rise of exactly 256 (two exponent
  // steps) to the next band sets it to 384, or 320 from band 7 on. A fall lowers it by 64, and
  // from band 20 on it just fades by 128 a band.
  if (bin < 7) {
    if (b0 + 256 == b1) a = 384;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1) a = 320;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

// Inputs of one allocation. The range runs from start up to but not including end, and the
// pointers refer to arrays the caller owns and must keep alive during the call.
struct AllocParams {
  int start, end, fgain, fastleak, slowleak, snroffset;
  int deltbae, deltnseg;
  const uint16_t *deltoffst, *deltlen, *deltba;
};

void Allocate(Ac3Decoder& d, const AllocParams& p, const int16_t* exps, uint16_t* bap) {
  const Tables& t = T();
  const int16_t* latab = LogAdditionTable();
  const Ac3AudioBlock& a = d.ab;
  const int sdecay = kSlowDecay[a.sdcycod], fdecay = kFastDecay[a.fdcycod], sgain = kSlowGain[a.sgaincod],
            dbknee = kDbPerBit[a.dbpbcod], floor = kFloor[a.floorcod];
  // bndpsd starts at zero because the low-frequency code looks one band ahead; a band past the end
  // of the range then reads as 0.
  int16_t psd[256], bndpsd[51] = {}, excite[50] = {}, mask[50] = {};
  // A channel with no bins yet has endmant 0. Returning here keeps the do loops below, which run
  // at least once, from touching a band.
  if (p.end <= p.start) return;
  // Exponent 0 gives 3072 and exponent 24 gives 0, so a larger value means a louder bin.
  for (int bin = p.start; bin < p.end; ++bin) psd[bin] = int16_t(3072 - (exps[bin] << 7));
  int j = p.start, k = t.masktab[p.start], lastbin;
  do {
    // A range may start or stop inside a band, so a band sums just the bins that lie in the range.
    // A coupling start of 145, for instance, is in the middle of the band of bins 133 to 156.
    lastbin = std::min(t.bndtab[k] + t.bndsz[k], p.end);
    bndpsd[k] = psd[j++];
    for (; j < lastbin; ++j) {
      const int c = bndpsd[k] - psd[j];
      // The sum is the larger level plus a correction looked up by half the difference. Two bins
      // at 2000 give 2000 + 64 = 2064. The index is capped at 255, the last entry.
      const int adr = std::min(std::abs(c) >> 1, 255);
      bndpsd[k] = int16_t(c >= 0 ? bndpsd[k] + latab[adr] : psd[j] + latab[adr]);
    }
    ++k;
  } while (p.end > lastbin);

  const int bndstrt = t.masktab[p.start], bndend = t.masktab[p.end - 1] + 1;
  // For the coupling channel the two leak values start from the parameters. For ranges that begin
  // at band 0 they are set again from the first bands.
  int begin, fastleak = p.fastleak, slowleak = p.slowleak;
  if (bndstrt == 0) {
    int lowcomp = LowComp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = int16_t(bndpsd[0] - p.fgain - lowcomp);
    lowcomp = LowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = int16_t(bndpsd[1] - p.fgain - lowcomp);
    begin = 7;
    // While levels keep falling, the leaks restart at each band without decay. The first band that
    // does not fall ends this phase, and begin marks where the decaying phase takes over.
    for (int bin = 2; bin < 7; ++bin) {
      // bndend is 7 just for the LFE channel, whose band 6 has no upper neighbour. The test keeps
      // the missing band from being compared.
      if (bndend != 7 || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - p.fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = int16_t(fastleak - lowcomp);
      if ((bndend != 7 || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      if (bndend != 7 || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      // Masking spreads upwards: each leak decays by a fixed amount per band and is lifted again
      // by any band louder than what is left of it. The slow leak starts lower but reaches
      // further.
      fastleak = std::max(fastleak - fdecay, bndpsd[bin] - p.fgain);
      slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
      excite[bin] = int16_t(std::max(fastleak - lowcomp, slowleak));
    }
    // From band 22 on the low-frequency correction no longer applies, so the loop below handles
    // the rest of the range in both cases.
    begin = 22;
  } else {
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - fdecay, bndpsd[bin] - p.fgain);
    slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
    excite[bin] = int16_t(std::max(fastleak, slowleak));
  }
  for (int bin = bndstrt; bin < bndend; ++bin) {
    // Bands below the knee have their mask raised by a quarter of the shortfall, which spends
    // fewer bits on them. With a knee of 1792 and a level of 1000 the rise is 792 / 4 = 198.
    if (bndpsd[bin] < dbknee) excite[bin] = int16_t(excite[bin] + ((dbknee - bndpsd[bin]) >> 2));
    mask[bin] = std::max<int16_t>(excite[bin], kHth[bin][d.fscod]);
  }
  // Codes 0 and 1 both apply the segments held in the block state; 1 has just had them parsed. The
  // LFE channel passes 2 and so gets no adjustment.
  if (p.deltbae == 0 || p.deltbae == 1) {
    int band = 0;
    for (int seg = 0; seg <= p.deltnseg; ++seg) {
      band += p.deltoffst[seg];
      // There is no code for "no change": 0..3 mean -4..-1 and 4..7 mean +1..+4, in steps of 128.
      // Code 5 therefore raises the mask by 256.
      const int delta = (p.deltba[seg] >= 4 ? p.deltba[seg] - 3 : p.deltba[seg] - 4) * 128;
      for (int n = 0; n < p.deltlen[seg]; ++n, ++band) {
        // Offsets and lengths add up over the segments and can run past the 50 bands, so the bound
        // is checked for every band written.
        if (band >= 50) return void(d.error = true);
        mask[band] = int16_t(mask[band] + delta);
      }
    }
  }
  int i = p.start;
  j = t.masktab[p.start];
  do {
    lastbin = std::min(t.bndtab[j] + t.bndsz[j], p.end);
    // The mask is lowered by the SNR offset, then rounded down to a multiple of 32 above the
    // floor. Mask 1000, offset 0 and floor 240 give 760, rounded to 736, then 976. A bin at 2432
    // is then (2432 - 976) >> 5 = 45, which is bap 13.
    int m = mask[j] - p.snroffset - floor;
    if (m < 0) m = 0;
    m = (m & 0x1FE0) + floor;
    for (; i < lastbin; ++i) {
      const int adr = std::clamp((psd[i] - m) >> 5, 0, 63);
      bap[i] = kBapTab[adr];
    }
    ++j;
  } while (p.end > lastbin);
}

// Allocate, unless the slot's inputs are those of its last (complete) allocation.
void AllocateSlot(Ac3Decoder& d, int slot, const AllocParams& p, const int16_t* exps, uint16_t* bap) {
  const Ac3AudioBlock& a = d.ab;
  // The key has to hold every input of Allocate other than the exponents. A new parameter added
  // there must be added here too, or a stale allocation would be reused.
  Ac3AllocKey k{};
  k.start = int16_t(p.start), k.end = int16_t(p.end), k.fgain = int16_t(p.fgain), k.fastleak = int16_t(p.fastleak);
  k.slowleak = int16_t(p.slowleak), k.snroffset = int16_t(p.snroffset), k.deltbae = int16_t(p.deltbae);
  k.deltnseg = int16_t(p.deltnseg);
  k.sdcycod = a.sdcycod, k.fdcycod = a.fdcycod, k.sgaincod = a.sgaincod, k.dbpbcod = a.dbpbcod, k.floorcod = a.floorcod;
  k.fscod = d.fscod;
  // The full arrays are copied whatever deltnseg says, so the pointers must refer to complete
  // arrays even when no adjustment applies.
  std::memcpy(k.deltoffst, p.deltoffst, sizeof k.deltoffst);
  std::memcpy(k.deltlen, p.deltlen, sizeof k.deltlen);
  std::memcpy(k.deltba, p.deltba, sizeof k.deltba);
  if (d.alloc_valid[slot] && std::memcmp(&k, &d.alloc_key[slot], sizeof k) == 0) return;
  Allocate(d, p, exps, bap);
  d.alloc_key[slot] = k;
  // A failed Allocate can return before it has written bap, so its result must not count as
  // reusable.
  d.alloc_valid[slot] = !d.error;
}

void BitAllocation(Ac3Decoder& d) {
  Ac3AudioBlock& a = d.ab;
  bool any = a.cplexpstr || a.lfeexpstr || a.baie || a.snroffste || a.deltbaie;
  for (int ch = 0; ch < 5; ++ch) any = any || a.chexpstr[ch];
  // With no new exponents or parameters in this block, the bap arrays of the block before still
  // hold.
  if (!any) return;
  // When all the offsets are zero, no mantissa gets any bits. The normal calculation is skipped,
  // since it could still assign some.
  bool all_zero = a.csnroffst == 0 && a.cplfsnroffst == 0 && a.lfefsnroffst == 0;
  for (int ch = 0; ch < 5; ++ch) all_zero = all_zero && a.fsnroffst[ch] == 0;
  if (all_zero) {
    std::memset(a.bap, 0, sizeof a.bap), std::memset(a.cplbap, 0, sizeof a.cplbap), std::memset(a.lfebap, 0, sizeof a.lfebap);
    // The bap arrays no longer match the stored keys, so the next block has to calculate them
    // afresh.
    std::memset(d.alloc_valid, 0, sizeof d.alloc_valid);
    return;
  }
  static const uint16_t kNone[8] = {};
  for (int ch = 0; ch < d.bsi.nfchans; ++ch) {
    // The coarse offset is centred on 15 and counts 16 fine steps. Coarse 20 with fine 3 gives (5
    // * 16 + 3) * 4 = 332. A higher offset lowers the mask and so assigns more bits.
    AllocParams p{0, a.endmant[ch], kFastGain[a.fgaincod[ch]], 0, 0, ((a.csnroffst - 15) * 16 + a.fsnroffst[ch]) * 4,
                  a.deltbae[ch], a.deltnseg[ch], a.deltoffst[ch], a.deltlen[ch], a.deltba[ch]};
    AllocateSlot(d, ch, p, a.exps[ch], a.bap[ch]);
  }
  if (a.cplinu) {
    AllocParams p{a.cplstrtmant, a.cplendmant, kFastGain[a.cplfgaincod], a.cplfleak * 256 + 768, a.cplsleak * 256 + 768,
                  ((a.csnroffst - 15) * 16 + a.cplfsnroffst) * 4, a.cpldeltbae, a.cpldeltnseg, a.cpldeltoffst,
                  a.cpldeltlen, a.cpldeltba};
    // Allocation slots 0 to 4 are the channels, 5 is the coupling channel and 6 the LFE channel,
    // matching the indices cleared in UnpackAllExponents.
    AllocateSlot(d, 5, p, a.cplexp, a.cplbap);
  }
  if (d.bsi.lfeon) {
    AllocParams p{0, 7, kFastGain[a.lfefgaincod], 0, 0, ((a.csnroffst - 15) * 16 + a.lfefsnroffst) * 4, 2, 0,
                  kNone, kNone, kNone};
    AllocateSlot(d, 6, p, a.lfeexp, a.lfebap);
  }
}

// ---------------------------------------------------------------- mantissas

struct Groups {
  // Values decoded from a shared code but not yet handed out. They carry over from channel to
  // channel, including the coupling and LFE channels, so one instance has to serve a whole block.
  int16_t v1[3], v2[3], v4[2];
  int n1, n2, n4;  // values still unused
};

// The bit reader of the mantissa pass, kept in registers: the same reads as
// GetBits, with an overrun noted and turned into the error flag at the end.
struct Cursor {
  // Works on a copy of the position, so d.bit_pos is out of date until MantissaPass writes it
  // back. As in GetBits, n must be at least 1.
  const uint8_t* buf;
  int32_t pos, end;
  bool overrun;
  inline __attribute__((always_inline)) uint32_t Get(int n) {
    if (pos + n > end) {
      overrun = true;
      pos = end;
      return 0;
    }
    uint64_t w;
    std::memcpy(&w, buf + (pos >> 3), sizeof w);
    w = __builtin_bswap64(w);
    const uint32_t v = uint32_t((w << (pos & 7)) >> (64 - n));
    pos += n;
    return v;
  }
};

// Levels of the 7- and 15-level quantisers by code; kBadCode marks the invalid one.
constexpr int32_t kBadCode = 0x10000;
// The first index is the bap, and just rows 3 and 5 are filled. The invalid marker lies outside
// the 16-bit range, so it cannot be mistaken for a level.
struct SymmetricLevels {
  int32_t v[16][16];
  constexpr SymmetricLevels() : v() {
    for (int c = 0; c < 16; ++c) v[3][c] = c < 7 ? kLevels7[c] : kBadCode, v[5][c] = c < 15 ? kLevels15[c] : kBadCode;
  }
};
constexpr SymmetricLevels kSymmetric;

inline __attribute__((always_inline)) int16_t ReadMantissa(Ac3Decoder& d, Cursor& c, Groups& g, int bap, bool dither) {
  const Tables& t = kTables;
  // Returns the next mantissa as a 16-bit fraction. For baps 1, 2 and 4 a code is read when the
  // earlier one is used up, so the calls must follow the order of the bitstream exactly.
  switch (bap) {
    case 0:
      return dither ? Dither(d) : 0;
    case 1:
      if (g.n1 == 0) {
        if (d.test_first_group_bit[d.current_block] < 0) d.test_first_group_bit[d.current_block] = c.pos;
        const uint32_t code = c.Get(5);
        // Three base-3 digits give 27 codes, so 27 to 31 are invalid. The group is then filled
        // with zeros, and the pass runs on until DecodeFrame sees the error flag.
        if (code > 26) {
          d.error = true;
          g.v1[0] = g.v1[1] = g.v1[2] = 0;
        } else {
          for (int k = 0; k < 3; ++k) g.v1[k] = kLevels3[t.grp3[code][k]];
        }
        g.n1 = 3;
      }
      // Counts down the unused values while the index counts up: with 3 left it returns entry 0,
      // then 1, then 2.
      return g.v1[3 - g.n1--];
    case 2:
      if (g.n2 == 0) {
        const uint32_t code = c.Get(7);
        if (code > 124) {
          d.error = true;
          g.v2[0] = g.v2[1] = g.v2[2] = 0;
        } else {
          for (int k = 0; k < 3; ++k) g.v2[k] = kLevels5[t.grp5[code][k]];
        }
        g.n2 = 3;
      }
      return g.v2[3 - g.n2--];
    case 4:
      if (g.n4 == 0) {
        const uint32_t code = c.Get(7);
        if (code > 120) {
          d.error = true;
          g.v4[0] = g.v4[1] = 0;
        } else {
          g.v4[0] = kLevels11[t.grp11[code][0]], g.v4[1] = kLevels11[t.grp11[code][1]];
        }
        g.n4 = 2;
      }
      return g.v4[2 - g.n4--];
    default: {  // 3, 5 (symmetric, one code each) and 6..15 (the bits at the top of 16)
      const int bits = kMantBits[bap];
      const uint32_t code = c.Get(bits);
      // From bap 6 on the code is a signed fraction moved to the top of 16 bits, so its own top
      // bit becomes the sign. The 5-bit code 10000 becomes 0x8000, or -1.0.
      const int32_t v = bap >= 6 ? int32_t(int16_t(uint16_t(code << (16 - bits)))) : kSymmetric.v[bap][code & 15];
      if (v == kBadCode) return d.error = true, 0;
      return int16_t(v);
    }
  }
}

void Uncouple(Ac3Decoder& d, int ch) {
  Ac3AudioBlock& a = d.ab;
  const double* es = kTables.expscale;
  const bool dith = a.dithflag[ch] != 0;
  // Rebuilds the part of a channel inside the coupling range from the shared mantissas, scaled by
  // this channel's own coordinate for each band.
  int bnd = -1, bin = a.cplstrtmant;
  double factor = 0.0;
  for (int s = 0; s < a.ncplsubnd; ++s) {
    if (s == 0 || a.cplbndstrc[s] == 0) {
      ++bnd;
      const int e = a.cplcoexp[ch][bnd], m = a.cplcomant[ch][bnd];
      // The coordinate is a small floating-point number: (m + 16) / 32 with an implied leading
      // bit, or m / 16 when e is 15, times 2^-(e + 3 * mstrcplco), times 8. For e = 3, m = 0 and
      // mstrcplco = 0 this gives 0.5 / 8 * 8 = 0.5.
      factor = (e == 15 ? m * 2048.0 : (m + 16) * 1024.0) * std::ldexp(1.0, -(15 + 3 * a.mstrcplco[ch] + e)) * 8.0;
      if (d.bsi.acmod == 2 && a.phsflginu && ch == 1 && a.phsflg[bnd]) factor = -factor;
    }
    for (int k = 0; k < 12; ++k, ++bin) {
      // Dither is drawn per channel here, not when the shared mantissas are read, so coupled
      // channels do not all receive the same noise.
      const int m = (dith && a.cplbap[bin] == 0) ? Dither(d) : a.cplmant[bin];
      d.coef[ch][bin] = m * es[a.cplexp[bin]] * factor;
    }
  }
}

void MantissaPass(Ac3Decoder& d) {
  Ac3AudioBlock& a = d.ab;
  const double* es = kTables.expscale;
  // A fresh Groups per block drops values left over from the last code of the block before.
  Groups g{};
  Cursor c{d.frame, d.bit_pos, d.bit_end, false};
  bool cpl_done = false;
  for (int ch = 0; ch < d.bsi.nfchans; ++ch) {
    const bool dith = a.dithflag[ch] != 0;
    const uint16_t* bap = a.bap[ch];
    const int16_t* exps = a.exps[ch];
    double* out = d.coef[ch];
    // A mantissa is a fraction of 32768, and es adds the exponent: 16384 with exponent 1 becomes
    // 0.5 / 2 = 0.25.
    for (int bin = 0, end = a.endmant[ch]; bin < end; ++bin) out[bin] = ReadMantissa(d, c, g, bap[bin], dith) * es[exps[bin]];
    // The coupling mantissas follow those of the first coupled channel in the bitstream, once per
    // block. Reading them at any other point would shift all that follows.
    if (InCpl(a, ch) && !cpl_done) {
      cpl_done = true;
      for (int bin = a.cplstrtmant; bin < a.cplendmant; ++bin) a.cplmant[bin] = ReadMantissa(d, c, g, a.cplbap[bin], false);
    }
  }
  if (d.bsi.lfeon)
    for (int bin = 0; bin < 7; ++bin) d.coef[5][bin] = ReadMantissa(d, c, g, a.lfebap[bin], false) * es[a.lfeexp[bin]];
  // The position goes back to the decoder before Uncouple, which reads no bits. The next block is
  // parsed from here.
  d.bit_pos = c.pos;
  if (c.overrun) d.error = true;
  // Uncoupling waits until all mantissas are read. Its dither draws therefore come after those of
  // ReadMantissa, and that order fixes the random sequence.
  if (a.cplinu)
    for (int ch = 0; ch < d.bsi.nfchans; ++ch)
      if (a.chincpl[ch]) Uncouple(d, ch);
}

void Rematrix(Ac3Decoder& d) {
  const Ac3AudioBlock& a = d.ab;
  static const int kLo[4] = {13, 25, 37, 61}, kHi[4] = {24, 36, 60, 252};
  // Turns sum and difference back into left and right in the flagged bands. It has to run on
  // coefficients, after MantissaPass and before the inverse transform.
  const int n = (!a.cplinu || a.cplbegf > 2) ? 4 : a.cplbegf > 0 ? 3 : 2;
  for (int i = 0; i < n; ++i) {
    if (!a.rematflg[i]) continue;
    int hi = kHi[i];
    // With coupling in use the last band stops just below the coupling range: cplbegf 1 ends it at
    // bin 48, and coupling starts at 49.
    if (a.cplinu && i == n - 1) hi = 12 * a.cplbegf + 36;
    for (int bin = kLo[i]; bin <= hi; ++bin) {
      // Both inputs are copied first, because writing the left channel would otherwise spoil the
      // value the right one needs.
      const double l = d.coef[0][bin], r = d.coef[1][bin];
      d.coef[0][bin] = l + r, d.coef[1][bin] = l - r;
    }
  }
}

}  // namespace

void Ac3InverseTransform(double* x, double* dl, int blksw) { Ac3InverseTransformWith(Ac3Transform(), x, dl, blksw); }

namespace {

// ---------------------------------------------------------------- output

}  // namespace

int16_t Ac3RoundToPcm(double v) {
  // The limits are applied before the conversion, because casting a double outside the range of
  // int16_t is undefined.
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return int16_t(std::nearbyint(v));  // default rounding: nearest, halves to even
}

namespace {

// One step of a second-order recursive low-pass filter. The history lives in the decoder, so the
// filter runs on smoothly across blocks, frames and calls.
double SurroundStep(Ac3Decoder& d, double x) {
  const double y = kSfB0 * (x + 2 * d.sf_x1 + d.sf_x2) + kSfA1 * d.sf_y1 - kSfA2 * d.sf_y2;
  // The older history values are overwritten first; in the other order x1 and y1 would be lost
  // before they were moved on.
  d.sf_x2 = d.sf_x1, d.sf_x1 = x, d.sf_y2 = d.sf_y1, d.sf_y1 = y;
  return y;
}

void BlockOutput(Ac3Decoder& d, int dr_control, int ds_downmix, int16_t* out) {
  const int q = dr_control == kDrcHeavy ? d.bsi.compr : d.ab.dynrng;
  // One factor for the whole block: the caller's pre-scale, the compression gain and the scaling
  // to 16 bits. The masked code is the index into the 256-entry table.
  const double g = d.pre_scale_gain * d.drc_gain[q & 255] * 32768.0;
  const double* c0 = d.coef[0];
  const double* c1 = d.coef[1];
  const double* c2 = d.coef[2];
  const double* c3 = d.coef[3];
  const double* c4 = d.coef[4];
  const double clev = kCentreLevel[d.bsi.cmixlev & 3], slev = kSurroundLevel[d.bsi.surmixlev & 3];
  const bool ds = ds_downmix != 0;
  // Surround filter output and the other sums that the rows mix as one input.
  alignas(32) double sf[256], t1[256], t2[256];
  auto filter = [&](const double* x, const double* y) {
    // Must run once per block, as each call moves the filter history on by 256 samples. Just the
    // ds branches use it.
    for (int n = 0; n < 256; ++n) sf[n] = SurroundStep(d, y ? x[n] + y[n] : x[n]);
  };
  Ac3MixTerms l{}, r{};
  auto set = [](Ac3MixTerms& t, std::initializer_list<std::pair<const double*, double>> terms) {
    t.n = 0;
    for (const auto& [in, w] : terms) t.in[t.n] = in, t.w[t.n++] = w;
  };
  switch (d.bsi.acmod) {
    case 0:
    // Both outputs take channel 0. For acmod 0 this means that the second of the two independent
    // programmes is decoded but not mixed.
    case 1:
      set(l, {{c0, 0.7071}}), set(r, {{c0, 0.7071}});
      break;
    case 2:
      set(l, {{c0, 1.0}}), set(r, {{c1, 1.0}});
      break;
    case 3:
      set(l, {{c0, 0.4143}, {c1, clev}}), set(r, {{c2, 0.4143}, {c1, clev}});
      break;
    case 4:
      if (ds) {
        // In the ds mixes the filtered surround goes into left and right with opposite signs, so
        // it can be told apart from the centre, which has the same sign in both.
        filter(c2, nullptr);
        set(l, {{c0, 0.5857}, {sf, -0.4143}}), set(r, {{c1, 0.5857}, {sf, 0.4143}});
      } else {
        set(l, {{c0, 0.4143}, {c2, slev}}), set(r, {{c1, 0.4143}, {c2, slev}});
      }
      break;
    case 5:
      if (ds) {
        filter(c3, nullptr);
        // Centre and surround share the weight 0.2928, so they are combined first and each output
        // mixes one term fewer.
        for (int n = 0; n < 256; ++n) t1[n] = c1[n] - sf[n], t2[n] = c1[n] + sf[n];
        set(l, {{c0, 0.4143}, {t1, 0.2928}}), set(r, {{c2, 0.4143}, {t2, 0.2928}});
      } else {
        set(l, {{c0, 0.4143}, {c1, clev}, {c3, slev}}), set(r, {{c2, 0.4143}, {c1, clev}, {c3, slev}});
      }
      break;
    case 6:
      if (ds) {
        filter(c2, c3);
        set(l, {{c0, 0.4143}, {sf, -0.2928}}), set(r, {{c1, 0.4143}, {sf, 0.2928}});
      } else {
        set(l, {{c0, 0.4143}, {c2, slev}}), set(r, {{c1, 0.4143}, {c3, slev}});
      }
      break;
    default: {
      const double* lp = c0;
      const double* rp = c2;
      // In this mode alone the LFE channel reaches the output. It shares the weight of the front
      // channels.
      if (d.bsi.lfeon) {  // L' = L + LFE, R' = R + LFE
        for (int n = 0; n < 256; ++n) t1[n] = c0[n] + d.coef[5][n], t2[n] = c2[n] + d.coef[5][n];
        lp = t1, rp = t2;
      }
      if (ds) {
        filter(c3, c4);
        set(l, {{lp, 0.3204}, {sf, -0.2265}, {c1, 0.2265}}), set(r, {{rp, 0.3204}, {sf, 0.2265}, {c1, 0.2265}});
      } else {
        set(l, {{lp, 0.4143}, {c1, clev}, {c3, slev}}), set(r, {{rp, 0.4143}, {c1, clev}, {c4, slev}});
      }
    }
  }
  Ac3Mix()(l, r, g, out, 256);
}

bool GuardsDirty(const Ac3AudioBlock& a) {
  // Bins 253 to 255 are spare, since valid data ends at bin 252. A non-zero value there means that
  // something wrote past its range.
  for (int i = 253; i < 256; ++i) {
    for (int ch = 0; ch < 5; ++ch)
      if (a.exps[ch][i] || a.bap[ch][i]) return true;
    if (a.cplexp[i] || a.cplbap[i] || a.cplmant[i]) return true;
  }
  return false;
}

void BuildDrcTable(Ac3Decoder& d, int dr_control) {
  static const double kBase[4] = {1.0, 1.5, 2.0, 4.0};
  const double base = kBase[dr_control & 3];
  // The code is a signed byte in steps of 1/32. With base 2, code 32 gives a gain of 2 and code
  // 224, which is -32, gives 0.5. Base 1 turns compression off, as every gain is then 1.
  for (int q = 0; q < 256; ++q) d.drc_gain[q] = std::pow(base, (q < 128 ? q : q - 256) / 32.0);
  d.drc_base = dr_control & 3;
}

// Decodes the accepted frame in d.frame into d.staging; false when it gives no samples.
bool DecodeFrame(Ac3Decoder& d, int dr_control, int ds_downmix) {
  // An error still set here comes from before this frame, for example from a frame that failed
  // part-way. This frame then gives no samples, and clearing the flag lets the next one decode
  // normally.
  if (d.error) {
    ShowMarker(d);
    d.error = false;
    std::memset(d.staging, 0, sizeof d.staging);
    return false;
  }
  ParseBsi(d);
  for (int blk = 0; blk < 6; ++blk) d.test_first_group_bit[blk] = -1;
  for (int blk = 0; blk < 6; ++blk) {
    d.current_block = blk;
    d.test_block_bit[blk] = d.bit_pos;
    if (d.error || !ParseAudioBlock(d)) return false;
    // The mantissa pass writes every bin below endmant (and the coupling range after
    // it); only the bins above are cleared.
    for (int ch = 0; ch < d.bsi.nfchans; ++ch) {
      // Clearing matters because coef still holds the samples of the block before: the inverse
      // transform works in place. The clamp keeps the size passed to memset valid.
      const int end = std::clamp(int(d.ab.endmant[ch]), 0, 256);
      std::memset(d.coef[ch] + end, 0, sizeof(double) * size_t(256 - end));
    }
    if (d.bsi.lfeon) std::memset(d.coef[5] + 7, 0, sizeof(double) * (256 - 7));
    UnpackAllExponents(d);
    if (d.error) return false;
    BitAllocation(d);
    if (d.error) return false;
    MantissaPass(d);
    if (d.error) return false;
    if (d.bsi.acmod == 2) Rematrix(d);
    // After this step coef holds time samples, not coefficients. d.delay is kept per channel
    // between blocks and frames, so the frames of a stream must go through the same decoder in
    // order.
    for (int ch = 0; ch < d.bsi.nfchans; ++ch) Ac3InverseTransform(d.coef[ch], d.delay[ch], d.ab.blksw[ch]);
    if (d.bsi.lfeon) Ac3InverseTransform(d.coef[5], d.delay[5], 0);
    // A block yields 256 stereo pairs, or 512 values. A frame that fails later leaves its finished
    // blocks in staging, but the caller copies them out only when all six succeed.
    BlockOutput(d, dr_control, ds_downmix, d.staging + 512 * blk);
    if (GuardsDirty(d.ab)) d.error = true;
    if (d.error) return false;
  }
  d.bits_used = d.bit_pos;
  return true;
}

}  // namespace

uint16_t Ac3Crc(const uint8_t* p, size_t n) {
  const uint16_t(*t)[256] = T().crc;
  uint16_t c = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    c = uint16_t(t[3][(c >> 8) ^ p[i]] ^ t[2][(c & 0xFF) ^ p[i + 1]] ^ t[1][p[i + 2]] ^ t[0][p[i + 3]]);
  for (; i < n; ++i) c = uint16_t((c << 8) ^ t[0][(c >> 8) ^ p[i]]);
  return c;
}

int Ac3FrameWords(int fscod, int frmsizecod) {
  if (fscod < 0 || fscod > 2 || frmsizecod < 0 || frmsizecod > 37) return 0;
  const int br = kBitRates[frmsizecod >> 1];
  // A frame holds 1536 samples, so its length in 16-bit words is the rate in kbit/s * 96000 /
  // sample rate. At 48 kHz this is exactly twice the bit rate.
  if (fscod == 0) return br * 2;
  if (fscod == 2) return br * 3;
  // At 44.1 kHz the length is not a whole number, and the lowest bit of the code adds one word. At
  // 32 kbit/s the sizes are 69 and 70 words.
  return br * 96000 / 44100 + (frmsizecod & 1);
}

void Ac3DecoderInit(Ac3Decoder& d) {
  (void)LogAdditionTable();
  (void)Ac3Tables();
  // Clears the callbacks, test switches and counters too, so a caller has to set these after this
  // call.
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.pre_scale_gain = 1.0;
  d.peak_level = 1;
  BuildDrcTable(d, 0);
  d.drc_base = -1;  // built for the first call's DR_Control
}

int32_t Ac3DecodeBytes(Ac3Decoder& d, const uint8_t* bytes, int32_t length, int32_t position, int dr_control,
                       int ds_downmix) {
  if (d.drc_base != (dr_control & 3)) BuildDrcTable(d, dr_control);
  const int32_t start = position;
  int32_t i = 0;
  while (i < length) {
    // The search state lives in the decoder, so input may be split anywhere, even between the two
    // sync bytes. The sync word itself is not stored, and d.frame begins with the byte after it.
    if (d.collected == 0) {
      while (d.sync != 0x0B77 && i < length) d.sync = uint16_t((d.sync << 8) | bytes[i++]);
      if (d.sync != 0x0B77) break;
    }
    if (d.collected < 3) {
      while (d.collected < 3 && i < length) d.frame[d.collected++] = bytes[i++];
      if (d.collected < 3) break;
      const int fscod = d.frame[2] >> 6;
      // An fscod of 3 has no sample rate. The size of the last frame stays in force and the error
      // flag costs the frame; if no size is known yet, the search starts again below.
      if (fscod == 3) {
        d.error = true;
      } else {
        d.fscod = uint16_t(fscod);
        d.frmsizecod = d.frame[2] & 63;
        d.frame_words = uint16_t(Ac3FrameWords(fscod, d.frmsizecod));
        d.bit_rate = d.frmsizecod < 38 ? kBitRates[d.frmsizecod >> 1] : 0;
        d.sample_rate = kSampleRates[fscod];
      }
      if (d.frame_words == 0) {  // no table row: search on after these bytes
        ShowMarker(d);
        d.error = false;
        d.collected = 0;
        d.sync = 0xFFFF;
        continue;
      }
    }
    // Bytes still to come after the sync word, which frame_words includes. When the input ends
    // first, the loop stops and the next call carries on from d.collected.
    const int32_t need = 2 * d.frame_words - 2;
    const int32_t take = std::min(need - d.collected, length - i);
    std::memcpy(d.frame + d.collected, bytes + i, size_t(take));
    d.collected += take;
    i += take;
    if (d.collected < need) break;
    d.collected = 0;
    // Forgetting the old sync word means two new bytes have to match before another frame can
    // start.
    d.sync = 0xFFFF;
    // The check word in the frame is chosen so that the remainder over everything after the sync
    // word is 0.
    if (Ac3Crc(d.frame, size_t(need)) != 0) {
      ShowMarker(d);
      continue;
    }
    std::memset(d.frame + need, 0, 8);
    // Skips the three bytes already dealt with: two of CRC and the one holding fscod and
    // frmsizecod.
    d.bit_pos = 24;
    d.bit_end = need * 8;
    const bool decoded = DecodeFrame(d, dr_control, ds_downmix);
    // Called for each frame that passes the CRC, even if decoding failed, and before position
    // moves on.
    if (d.on_frame) d.on_frame(d.on_frame_context, d.frame, need);
    if (decoded) {
      // A whole frame has to fit in the PCM buffer. If it does not, its samples are dropped and
      // counted, position stays, and decoding goes on so that the filter and overlap state keep in
      // step with the stream.
      if (position >= 0 && position <= int32_t(sizeof d.pcm) - kAc3FrameBytes) {
        uint8_t* out = d.pcm + position;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(out, d.staging, kAc3FrameBytes);
        } else {
          for (int k = 0; k < 6 * 512; ++k) {
            const uint16_t s = uint16_t(d.staging[k]);
            out[2 * k] = uint8_t(s), out[2 * k + 1] = uint8_t(s >> 8);
          }
        }
        position += kAc3FrameBytes;
        ++d.frames_decoded;
      } else {
        ++d.frames_overflowed;
      }
    }
  }
  // Peak scan over what this call appended.
  int32_t peak = d.peak_level;
  for (int32_t k = start; k + 1 < position; k += 2) {
    int16_t v;
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(&v, d.pcm + k, 2);
    else
      v = int16_t(uint16_t(d.pcm[k] | (d.pcm[k + 1] << 8)));
    // Widened before negating, because -(-32768) does not fit in 16 bits. The peak can therefore
    // be 32768.
    const int32_t a = v < 0 ? -int32_t(v) : int32_t(v);
    peak = a > peak ? a : peak;
  }
  d.peak_level = peak;
  return position;
}

double PreScaleGain(int volume, int32_t peak) {
  // The peak starts at 1, so a value below 2 means that nothing louder has been found, and there
  // is no useful level to scale to.
  if (peak < 2) return 0.0;
  double g = volume * 327.68 / peak;
  // Gains just above 1 snap to 1. Volume 100 with a peak of 32500 gives about 1.008, which becomes
  // exactly 1.
  if (g > 1.0 && g < 1.01) g = 1.0;
  return g;
}

}  // namespace tessaly
