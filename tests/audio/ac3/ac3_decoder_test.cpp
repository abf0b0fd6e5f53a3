// AC-3 decoder: stream handling (pieces, CRC failures, damaged blocks, bad and
// oversized input), dynamic range gains on streams that carry dynrng and compr,
// and the small fixed rules (frame sizes, rounding, pre-scale decision, transform
// overlap). The accuracy against ffmpeg is checked by compare_ffmpeg.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/ac3/ac3_decoder.h"

namespace tessaly {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Fixture(const std::string& name) {
  const std::string path = std::string(TESSALY_SOURCE_DIR) + "/tests/fixtures/ac3/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_TRUE(f) << path;
  Bytes b;
  if (!f) return b;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

struct Options {
  int dr_control = 0, ds_downmix = 0;
  double pre_scale = 1.0;
  bool no_dither = false;
  uint32_t seed = 0;  // 0: pieces of 1024 bytes; otherwise random pieces of 1..1024
};

struct Output {
  Bytes pcm;
  int markers = 0, frames = 0;
  int32_t peak = 0;
};

std::unique_ptr<Ac3Decoder> NewDecoder(const Options& o) {
  auto d = std::make_unique<Ac3Decoder>();
  Ac3DecoderInit(*d);
  d->pre_scale_gain = o.pre_scale;
  d->test_no_dither = o.no_dither;
  return d;
}

Output Decode(const Bytes& s, const Options& o = {}) {
  auto d = NewDecoder(o);
  Output out;
  std::mt19937 rng(o.seed);
  for (size_t pos = 0; pos < s.size();) {
    const size_t n = std::min<size_t>(o.seed ? rng() % 1024 + 1 : 1024, s.size() - pos);
    const int32_t y = Ac3DecodeBytes(*d, s.data() + pos, int32_t(n), 0, o.dr_control, o.ds_downmix);
    EXPECT_LE(y, 8 * kAc3FrameBytes);
    out.pcm.insert(out.pcm.end(), d->pcm, d->pcm + y);
    pos += n;
  }
  out.markers = d->error_markers, out.frames = d->frames_decoded, out.peak = d->peak_level;
  return out;
}

// Byte offsets of the frames of a clean stream.
std::vector<size_t> Frames(const Bytes& s) {
  std::vector<size_t> f;
  for (size_t p = 0; p + 5 <= s.size();) {
    EXPECT_TRUE(s[p] == 0x0B && s[p + 1] == 0x77);
    const int words = Ac3FrameWords(s[p + 4] >> 6, s[p + 4] & 63);
    if (words == 0) break;
    f.push_back(p);
    p += size_t(words) * 2;
  }
  return f;
}

size_t FrameBytes(const Bytes& s, size_t at) { return size_t(Ac3FrameWords(s[at + 4] >> 6, s[at + 4] & 63)) * 2; }

// Makes the frame at `at` pass the decoder's check (CRC over everything after the
// sync word is 0) by rewriting crc2.
// n: the frame's size when its header no longer gives it.
void FixCrc(Bytes& s, size_t at, size_t n = 0) {
  if (n == 0) n = FrameBytes(s, at);
  const uint16_t c = Ac3Crc(&s[at + 2], n - 4);
  s[at + n - 2] = uint8_t(c >> 8), s[at + n - 1] = uint8_t(c);
}

// Bit-level access to one frame, for rewriting side information.
struct FrameBits {
  std::vector<int> bits;
  FrameBits(const Bytes& s, size_t at, size_t n) {
    for (size_t i = 0; i < n * 8; ++i) bits.push_back((s[at + i / 8] >> (7 - i % 8)) & 1);
  }
  uint32_t Read(size_t& pos, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(bits[pos++]);
    return v;
  }
  void Insert(size_t pos, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits.insert(bits.begin() + long(pos + size_t(i)), int((value >> (n - 1 - i)) & 1));
  }
  void Set(size_t pos, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits[pos + size_t(i)] = int((value >> (n - 1 - i)) & 1);
  }
  void Store(Bytes& s, size_t at) const {
    for (size_t i = 0; i < bits.size() / 8; ++i) {
      uint8_t b = 0;
      for (int k = 0; k < 8; ++k) b = uint8_t((b << 1) | bits[i * 8 + size_t(k)]);
      s[at + i] = b;
    }
  }
};

// Bits used by the parser in each frame (relative to the sync word), from a decode.
std::vector<int32_t> BitsUsed(const Bytes& s) {
  struct Ctx {
    Ac3Decoder* d;
    std::vector<int32_t> used;
  } ctx;
  auto d = NewDecoder({});
  ctx.d = d.get();
  d->on_frame = [](void* c, const uint8_t*, int32_t) {
    auto* x = static_cast<Ctx*>(c);
    x->used.push_back(x->d->bits_used + 16);
  };
  d->on_frame_context = &ctx;
  Ac3DecodeBytes(*d, s.data(), int32_t(s.size()), 0, 0, 0);
  return ctx.used;
}

// Rewrites frame `at` of a 2/0 stream to carry compr (when compr >= 0) and, in
// block 0, dynrng (when dynrng >= 0): 8 bits inserted for each, the same number of
// unused bits dropped before crc2.
bool AddDrc(Bytes& s, size_t at, int32_t used_bits, int compr, int dynrng) {
  const size_t n = FrameBytes(s, at);
  const int added = (compr >= 0 ? 8 : 0) + (dynrng >= 0 ? 8 : 0);
  if (size_t(used_bits + added) > n * 8 - 18) return false;
  FrameBits f(s, at, n);
  size_t p = 40;
  EXPECT_EQ(f.Read(p, 5) <= 8, true);  // bsid
  f.Read(p, 3);
  const int acmod = int(f.Read(p, 3));
  EXPECT_EQ(acmod, 2);
  p += 2 + 1 + 5;  // dsurmod, lfeon, dialnorm
  const size_t compre_at = p;
  EXPECT_EQ(f.Read(p, 1), 0u);
  if (f.Read(p, 1)) p += 8;  // langcod
  if (f.Read(p, 1)) p += 7;  // mixlevel, roomtyp
  p += 2;                    // copyrightb, origbs
  if (f.Read(p, 1)) p += 14;
  if (f.Read(p, 1)) p += 14;
  if (f.Read(p, 1)) p += 8 * (f.Read(p, 6) + 1);
  p += 4;  // blksw, dithflag of 2 channels
  const size_t dynrnge_at = p;
  EXPECT_EQ(f.Read(p, 1), 0u);
  // Later position first, so the earlier one stays valid.
  if (dynrng >= 0) f.Set(dynrnge_at, 1, 1), f.Insert(dynrnge_at + 1, uint32_t(dynrng), 8);
  if (compr >= 0) f.Set(compre_at, 1, 1), f.Insert(compre_at + 1, uint32_t(compr), 8);
  f.bits.erase(f.bits.end() - 16 - added, f.bits.end() - 16);
  f.Store(s, at);
  FixCrc(s, at);
  return true;
}

TEST(Ac3Stream, PiecesOfAnySizeGiveTheSamePcm) {
  for (const char* name : {"m20_c1_192.ac3", "m32lfe_c1_640.ac3", "m10_96.ac3"}) {
    const Bytes s = Fixture(name);
    const Output whole = Decode(s);
    EXPECT_EQ(whole.frames, int(Frames(s).size())) << name;
    EXPECT_EQ(whole.markers, 0) << name;
    for (uint32_t seed : {1u, 2u, 3u}) {
      Options o;
      o.seed = seed;
      EXPECT_EQ(Decode(s, o).pcm, whole.pcm) << name << " seed " << seed;
    }
    // Byte by byte.
    auto d = NewDecoder({});
    Bytes pcm;
    for (uint8_t b : s) {
      const int32_t y = Ac3DecodeBytes(*d, &b, 1, 0, 0, 0);
      pcm.insert(pcm.end(), d->pcm, d->pcm + y);
    }
    EXPECT_EQ(pcm, whole.pcm) << name;
  }
}

TEST(Ac3Stream, LeadingGarbageIsSkippedSilently) {
  const Bytes s = Fixture("m20_c0_192.ac3");
  Bytes g = {0x0B, 0x00, 0x77, 0x12, 0x0B};
  g.insert(g.end(), s.begin(), s.end());
  const Output a = Decode(s), b = Decode(g);
  EXPECT_EQ(b.markers, 0);
  EXPECT_EQ(a.pcm, b.pcm);
}

TEST(Ac3Stream, CrcFailureDropsOneFrameAndTheSearchResumesAfterIt) {
  const Bytes s = Fixture("m20_c1_192.ac3");
  const auto f = Frames(s);
  Options o;
  o.no_dither = true;
  const Output clean = Decode(s, o);
  Bytes bad = s;
  const size_t k = 5;
  bad[f[k] + 40] ^= 0x10;
  // A false sync word inside the damaged frame must not be searched.
  bad[f[k] + 100] = 0x0B, bad[f[k] + 101] = 0x77;
  const Output out = Decode(bad, o);
  EXPECT_EQ(out.markers, 1);
  EXPECT_EQ(out.frames, int(f.size()) - 1);
  const size_t fb = kAc3FrameBytes, blk = fb / 6;
  ASSERT_EQ(out.pcm.size(), clean.pcm.size() - fb);
  EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.begin() + long(k * fb), clean.pcm.begin()));
  // From the second block of the next frame on the overlap is back in step.
  EXPECT_TRUE(std::equal(out.pcm.begin() + long(k * fb + blk), out.pcm.end(), clean.pcm.begin() + long((k + 1) * fb + blk)));
}

TEST(Ac3Stream, BadGroupedMantissaCostsTwoFrames) {
  Bytes s = Fixture("m20_c1_192.ac3");
  const auto f = Frames(s);
  // Find the bit of the first 3-level group of block 1 in each frame.
  struct Ctx {
    Ac3Decoder* d;
    std::vector<int32_t> bit;
  } ctx;
  auto d = NewDecoder({});
  ctx.d = d.get();
  d->on_frame = [](void* c, const uint8_t*, int32_t) {
    auto* x = static_cast<Ctx*>(c);
    x->bit.push_back(x->d->test_first_group_bit[1]);
  };
  d->on_frame_context = &ctx;
  Ac3DecodeBytes(*d, s.data(), int32_t(s.size()), 0, 0, 0);
  ASSERT_EQ(ctx.bit.size(), f.size());
  size_t k = 3;
  while (k < f.size() && ctx.bit[k] < 0) ++k;
  ASSERT_LT(k + 2, f.size());
  FrameBits fb(s, f[k], FrameBytes(s, f[k]));
  fb.Set(size_t(ctx.bit[k]) + 16, 31, 5);  // 3-level group code above 26
  fb.Store(s, f[k]);
  FixCrc(s, f[k]);
  Options o;
  o.no_dither = true;
  const Output clean = Decode(Fixture("m20_c1_192.ac3"), o), out = Decode(s, o);
  EXPECT_EQ(out.markers, 1);
  EXPECT_EQ(out.frames, int(f.size()) - 2);
  const size_t fbytes = kAc3FrameBytes;
  ASSERT_EQ(out.pcm.size(), clean.pcm.size() - 2 * fbytes);
  EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.begin() + long(k * fbytes), clean.pcm.begin()));
  // The frame after the skipped one decodes (its first block overlaps a stale delay).
  EXPECT_TRUE(std::equal(out.pcm.begin() + long(k * fbytes + fbytes / 6), out.pcm.begin() + long((k + 1) * fbytes),
                         clean.pcm.begin() + long((k + 2) * fbytes + fbytes / 6)));
}

// dynrng and compr carried by the stream give exactly the table's gains: the same
// PCM as DR_Control Off with that factor as pre-scale gain.
TEST(Ac3Drc, GainsFollowTheCodeAndTheSetting) {
  const Bytes base = Fixture("m20_c0_192.ac3");
  const auto f = Frames(base);
  const auto used = BitsUsed(base);
  ASSERT_EQ(used.size(), f.size());
  auto with = [&](int compr, int dynrng, bool first_only) {
    Bytes s = base;
    int changed = 0;
    for (size_t i = 0; i < (first_only ? 1 : f.size()); ++i) changed += AddDrc(s, f[i], used[i], compr, dynrng);
    EXPECT_GE(changed, 1);
    return s;
  };
  Options off;
  off.no_dither = true;
  auto scaled = [&](double g) {
    Options o = off;
    o.pre_scale = g;
    return Decode(base, o).pcm;
  };
  struct Case {
    int compr, dynrng, dr_control;
    double gain;
  } cases[] = {
      {-1, 0x20, 0, 1.0},   // Off ignores dynrng
      {-1, 0x20, 2, 2.0},   // Normal, s = 32
      {-1, 0xE0, 2, 0.5},   // Normal, s = -32
      {-1, 0x20, 1, 1.5},   // Light
      {-1, 0x40, 3, 1.0},   // Heavy without compr: compr stays 0
      {0x10, 0x20, 3, 2.0}, // Heavy uses compr even with dynrng present: 4^(16/32)
      {0x10, 0x20, 2, 2.0}, // Normal uses dynrng, not compr
      {0xF0, -1, 3, 0.5},   // Heavy, s = -16
  };
  for (const Case& c : cases) {
    Options o = off;
    o.dr_control = c.dr_control;
    const Output out = Decode(with(c.compr, c.dynrng, false), o);
    EXPECT_EQ(out.frames, int(f.size()));
    EXPECT_EQ(out.pcm, scaled(c.gain)) << "compr " << c.compr << " dynrng " << c.dynrng << " DR " << c.dr_control;
  }
  // Carried only by block 0 of frame 0: every later block and frame keeps it.
  Options o = off;
  o.dr_control = 2;
  EXPECT_EQ(Decode(with(-1, 0x20, true), o).pcm, scaled(2.0));
}

TEST(Ac3BadInput, FrameSizeCodesWithoutARowAndFscod3NeverStall) {
  const Bytes s = Fixture("m20_c0_192.ac3");
  const auto f = Frames(s);
  for (int code = 38; code < 64; ++code) {
    Bytes b = s;
    b[f[2] + 4] = uint8_t((b[f[2] + 4] & 0xC0) | code);
    const Output out = Decode(b);
    EXPECT_GE(out.markers, 1) << code;
    EXPECT_GE(out.frames, int(f.size()) - 2) << code;  // the rest of the stream still decodes
  }
  // fscod 3: the frame is collected with the previous size, and skipped.
  Bytes b = s;
  b[f[2] + 4] = uint8_t(b[f[2] + 4] | 0xC0);
  FixCrc(b, f[2], FrameBytes(s, f[2]));
  const Output out = Decode(b);
  EXPECT_EQ(out.markers, 1);
  EXPECT_EQ(out.frames, int(f.size()) - 1);
  // fscod 3 on the very first frame: no size known yet.
  b = s;
  b[4] = uint8_t(b[4] | 0xC0);
  EXPECT_GE(Decode(b).frames, int(f.size()) - 2);
}

TEST(Ac3BadInput, MoreThanEightFramesInOneCallStopAtTheBuffer) {
  const Bytes s = Fixture("m32lfe_c1_640.ac3");
  auto d = NewDecoder({});
  const int32_t y = Ac3DecodeBytes(*d, s.data(), int32_t(s.size()), 0, 0, 0);
  EXPECT_EQ(y, 8 * kAc3FrameBytes);
  EXPECT_EQ(d->frames_decoded, 8);
  EXPECT_EQ(d->frames_overflowed, int(Frames(s).size()) - 8);
  EXPECT_EQ(Ac3DecodeBytes(*d, s.data(), 0, 8 * kAc3FrameBytes, 0, 0), 8 * kAc3FrameBytes);
  EXPECT_EQ(Ac3DecodeBytes(*d, s.data(), 2000, -6144, 0, 0), -6144);
}

// Side information that would index past its arrays or read past the frame, each
// in frame 3 of a 2/0 stream with coupling, CRC made valid: the frame and the one
// after it give no samples, one marker, and the rest decodes as before.
TEST(Ac3BadInput, SideInformationBeyondItsArraysIsInvalidData) {
  const Bytes s = Fixture("m20_c1_192.ac3");
  const auto f = Frames(s);
  const size_t k = 3, n = FrameBytes(s, f[k]);
  // Where block 0 of frame k starts (bits from the sync word).
  struct Ctx {
    Ac3Decoder* d;
    std::vector<int32_t> bit;
  } ctx;
  auto d = NewDecoder({});
  ctx.d = d.get();
  d->on_frame = [](void* c, const uint8_t*, int32_t) {
    auto* x = static_cast<Ctx*>(c);
    x->bit.push_back(x->d->test_block_bit[0] + 16);
  };
  d->on_frame_context = &ctx;
  Ac3DecodeBytes(*d, s.data(), int32_t(s.size()), 0, 0, 0);
  ASSERT_GT(ctx.bit.size(), k + 2);
  const FrameBits clean(s, f[k], n);
  // Block 0 of a 2/0 coupled block, up to cplabsexp.
  size_t p = size_t(ctx.bit[k]) + 4;  // blksw, dithflag
  if (clean.Read(p, 1)) p += 8;       // dynrng
  ASSERT_EQ(clean.Read(p, 1), 1u);    // cplstre
  ASSERT_EQ(clean.Read(p, 1), 1u);    // cplinu
  ASSERT_EQ(clean.Read(p, 2), 3u);    // both channels in coupling
  const uint32_t phsflginu = clean.Read(p, 1);
  const size_t begf_at = p;
  const int begf = int(clean.Read(p, 4)), endf = int(clean.Read(p, 4)), nsub = 3 + endf - begf;
  int nbnd = nsub;
  for (int b = 1; b < nsub; ++b) nbnd -= int(clean.Read(p, 1));
  bool coe = false;
  for (int ch = 0; ch < 2; ++ch)
    if (clean.Read(p, 1)) coe = true, p += 2 + 8 * size_t(nbnd);
  if (phsflginu && coe) p += size_t(nbnd);
  if (clean.Read(p, 1)) p += begf > 2 ? 4 : begf > 0 ? 3 : 2;  // rematflg
  ASSERT_NE(clean.Read(p, 2), 0u);  // cplexpstr: new coupling exponents in block 0
  p += 4;                           // chexpstr of the two channels (both in coupling: no chbwcod)
  const size_t cplabsexp_at = p;

  struct Case {
    const char* what;
    std::function<void(FrameBits&)> edit;
    size_t bytes;  // frame size written into the header, 0: unchanged
    // Holds for the decoder's state once it has abandoned frame k: the edit is
    // what stopped it.
    std::function<bool(const Ac3Decoder&)> stopped_there;
  } cases[] = {
      {"ncplsubnd -12", [&](FrameBits& b) { b.Set(begf_at, 15, 4), b.Set(begf_at + 4, 0, 4); }, 0,
       [](const Ac3Decoder& x) { return x.ab.ncplsubnd == -12; }},
      {"ncplsubnd 0", [&](FrameBits& b) { b.Set(begf_at, 14, 4), b.Set(begf_at + 4, 11, 4); }, 0,
       [](const Ac3Decoder& x) { return x.ab.ncplsubnd == 0; }},
      {"coupling exponents from 30", [&](FrameBits& b) { b.Set(cplabsexp_at, 15, 4); }, 0,
       [](const Ac3Decoder& x) { return x.ab.cplabsexp == 15 && x.current_block == 0; }},
      {"bit reader past the frame", [&](FrameBits&) {}, 128,
       [](const Ac3Decoder& x) { return x.bit_pos == x.bit_end && x.bit_end == (128 - 2) * 8; }},
  };
  Options o;
  o.no_dither = true;
  const Output want = Decode(s, o);
  for (const Case& c : cases) {
    Bytes b = s;
    FrameBits fb(s, f[k], n);
    c.edit(fb);
    fb.Store(b, f[k]);
    if (c.bytes) b[f[k] + 4] = uint8_t(b[f[k] + 4] & 0xC0);  // frmsizecod 0: 64 words at 48 kHz
    FixCrc(b, f[k], c.bytes ? c.bytes : n);
    auto x = NewDecoder(o);
    Ac3DecodeBytes(*x, b.data(), int32_t(f[k] + (c.bytes ? c.bytes : n)), 0, 0, 0);
    EXPECT_TRUE(x->error && c.stopped_there(*x)) << c.what;
    const Output out = Decode(b, o);
    EXPECT_EQ(out.markers, 1) << c.what;
    EXPECT_EQ(out.frames, int(f.size()) - 2) << c.what;
    ASSERT_EQ(out.pcm.size(), want.pcm.size() - 2 * kAc3FrameBytes) << c.what;
    EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.begin() + long(k * kAc3FrameBytes), want.pcm.begin())) << c.what;
  }
}

// Random damage with valid CRCs, so the damage reaches the side-information parser,
// the exponents, the allocation and the mantissas; and truncations. Under the
// sanitizers this is the bounds check; here: no crash, no stall, bounded output.
TEST(Ac3BadInput, DamagedAndTruncatedStreams) {
  std::mt19937 rng(7);
  int markers = 0, streams = 0;
  const char* env = std::getenv("TESSALY_AC3_DAMAGE_ROUNDS");  // longer campaigns by hand
  const int rounds = env ? std::atoi(env) : 60;
  for (const char* name : {"m20_c1_96.ac3", "m32lfe_c1_384.ac3", "m21lfe_c1_320.ac3", "m22_c1_320.ac3",
                           "m10lfe_128.ac3", "m31_c1_384.ac3"}) {
    const Bytes s = Fixture(name);
    const auto f = Frames(s);
    for (int round = 0; round < rounds; ++round) {
      Bytes b = s;
      const int flips = 1 + int(rng() % 40);
      for (int i = 0; i < flips; ++i) {
        const size_t k = f[rng() % f.size()], n = FrameBytes(s, k);
        const size_t bit = 40 + rng() % ((n - 2) * 8 - 40);
        b[k + bit / 8] ^= uint8_t(0x80 >> (bit % 8));
      }
      if (round % 3) {
        for (size_t k : f) FixCrc(b, k);
      }
      if (round % 5 == 4) b.resize(rng() % b.size());
      Options o;
      o.seed = uint32_t(round + 1);
      const Output out = Decode(b, o);
      EXPECT_LE(out.frames, int(f.size()));
      EXPECT_EQ(out.pcm.size(), size_t(out.frames) * kAc3FrameBytes);
      markers += out.markers;
      ++streams;
    }
  }
  EXPECT_GT(markers, streams / 2);
}

TEST(Ac3Rules, FrameSizes) {
  EXPECT_EQ(Ac3FrameWords(0, 0), 64);
  EXPECT_EQ(Ac3FrameWords(1, 0), 69);
  EXPECT_EQ(Ac3FrameWords(1, 1), 70);
  EXPECT_EQ(Ac3FrameWords(2, 0), 96);
  EXPECT_EQ(Ac3FrameWords(0, 37), 1280);
  EXPECT_EQ(Ac3FrameWords(1, 36), 1393);
  EXPECT_EQ(Ac3FrameWords(1, 37), 1394);
  EXPECT_EQ(Ac3FrameWords(2, 37), 1920);
  EXPECT_EQ(Ac3FrameWords(0, 38), 0);
  EXPECT_EQ(Ac3FrameWords(3, 0), 0);
}

TEST(Ac3Rules, RoundingAndPreScale) {
  EXPECT_EQ(Ac3RoundToPcm(2.5), 2);
  EXPECT_EQ(Ac3RoundToPcm(3.5), 4);
  EXPECT_EQ(Ac3RoundToPcm(-2.5), -2);
  EXPECT_EQ(Ac3RoundToPcm(40000.0), 32767);
  EXPECT_EQ(Ac3RoundToPcm(-40000.0), -32768);
  EXPECT_EQ(Ac3RoundToPcm(32767.4), 32767);
  EXPECT_NEAR(PreScaleGain(90, 16384), 1.8, 1e-12);
  EXPECT_EQ(PreScaleGain(100, 32700), 1.0);
  EXPECT_EQ(PreScaleGain(100, 1), 0.0);
  EXPECT_NEAR(PreScaleGain(50, 32768), 0.5, 1e-12);
}

TEST(Ac3Rules, ZeroBlockAfterALoudOneOutputsTwiceTheDelayThenSilence) {
  for (int blksw : {0, 1}) {
    double x[256], delay[256] = {};
    std::mt19937 rng(1);
    for (double& v : x) v = double(rng() % 2001) / 1000.0 - 1.0;
    Ac3InverseTransform(x, delay, blksw);
    double kept[256];
    std::memcpy(kept, delay, sizeof kept);
    double z[256] = {};
    Ac3InverseTransform(z, delay, blksw);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(z[n], 2 * kept[n]);
    for (double v : delay) EXPECT_EQ(v, 0.0);
    std::memset(z, 0, sizeof z);
    Ac3InverseTransform(z, delay, 1 - blksw);
    for (double v : z) EXPECT_EQ(v, 0.0);
  }
}

// The encoder's transforms (long: N 512, alpha 0; short pair: N 256, alpha -1 on the
// first half into the even bins, +1 on the second into the odd bins; scale -2/N)
// followed by ours reconstruct the input with gain 1, across switches between the
// two. The window is kept to five decimals, hence the tolerance.
TEST(Ac3Rules, TransformsReconstructTheirInputAcrossBlockSwitches) {
  const double pi = 3.14159265358979323846;
  // The full 512-point window: Kaiser-Bessel-derived, alpha 5, to five decimals.
  auto i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) term *= (x / (2 * k)) * (x / (2 * k)), sum += term;
    return sum;
  };
  double kernel[257], total = 0.0, w[512];
  for (int n = 0; n <= 256; ++n) {
    const double t = 4.0 * n / 512 - 1.0;
    total += kernel[n] = i0(pi * 5.0 * std::sqrt(std::max(0.0, 1.0 - t * t)));
  }
  double run = 0.0;
  for (int n = 0; n < 256; ++n) {
    run += kernel[n];
    w[n] = w[511 - n] = std::round(std::sqrt(run / total) * 1e5) / 1e5;
  }
  EXPECT_NEAR(w[0], 0.00014, 1e-12);
  EXPECT_NEAR(w[1], 0.00024, 1e-12);
  EXPECT_NEAR(w[2], 0.00037, 1e-12);
  EXPECT_EQ(w[255], 1.0);
  auto forward = [&](const double* x, int n_len, double alpha, double* out, int stride) {
    for (int k = 0; k < n_len / 2; ++k) {
      double acc = 0.0;
      for (int n = 0; n < n_len; ++n)
        acc += x[n] * std::cos(2 * pi / (4 * n_len) * (2 * n + 1) * (2 * k + 1) + pi / 4 * (2 * k + 1) * (1 + alpha));
      out[k * stride] = -2.0 / n_len * acc;
    }
  };
  const int blocks = 10;
  const int pattern[blocks] = {0, 0, 1, 1, 0, 1, 0, 0, 1, 0};
  std::vector<double> s(256 * (blocks + 1));
  std::mt19937 rng(3);
  for (double& v : s) v = double(rng() % 20001) / 10000.0 - 1.0;
  double delay[256] = {};
  double worst = 0.0;
  for (int b = 0; b < blocks; ++b) {
    double x[512], coef[256];
    for (int n = 0; n < 512; ++n) x[n] = s[size_t(256 * b + n)] * w[n];
    if (pattern[b]) {
      forward(x, 256, -1.0, coef, 2);
      forward(x + 256, 256, 1.0, coef + 1, 2);
    } else {
      forward(x, 512, 0.0, coef, 1);
    }
    Ac3InverseTransform(coef, delay, pattern[b]);
    if (b == 0) continue;
    for (int n = 0; n < 256; ++n) worst = std::max(worst, std::abs(coef[n] - s[size_t(256 * b + n)]));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(Ac3Rules, DualMonoPlaysTheFirstProgrammeOnBothSides) {
  const Output out = Decode(Fixture("m11_c0_192.ac3"));
  ASSERT_GT(out.frames, 10);
  bool loud = false;
  for (size_t i = 0; i + 3 < out.pcm.size(); i += 4) {
    ASSERT_EQ(out.pcm[i], out.pcm[i + 2]);
    ASSERT_EQ(out.pcm[i + 1], out.pcm[i + 3]);
    loud = loud || out.pcm[i + 1] > 0x10;
  }
  EXPECT_TRUE(loud);
}

TEST(Ac3Rules, DolbySurroundDownmixChangesOnlySurroundModes) {
  for (const char* name : {"m20_c1_192.ac3", "m30_c1_320.ac3", "m10_96.ac3"}) {
    const Bytes s = Fixture(name);
    Options ds;
    ds.ds_downmix = 1;
    EXPECT_EQ(Decode(s).pcm, Decode(s, ds).pcm) << name;
  }
  for (const char* name : {"m21_c1_256.ac3", "m31_c1_384.ac3", "m22_c1_320.ac3", "m32lfe_c1_640.ac3"}) {
    const Bytes s = Fixture(name);
    Options ds;
    ds.ds_downmix = 1;
    const Output a = Decode(s), b = Decode(s, ds);
    EXPECT_EQ(a.pcm.size(), b.pcm.size());
    EXPECT_NE(a.pcm, b.pcm) << name;
  }
}

TEST(Ac3Rules, PeakIsTheLargestSampleAppended) {
  const Bytes s = Fixture("m32lfe_c1_640.ac3");
  const Output out = Decode(s);
  int32_t peak = 1;
  for (size_t i = 0; i + 1 < out.pcm.size(); i += 2) {
    const int v = int16_t(uint16_t(out.pcm[i] | (out.pcm[i + 1] << 8)));
    peak = std::max(peak, v < 0 ? -v : v);
  }
  EXPECT_EQ(out.peak, peak);
  EXPECT_GT(peak, 1000);
}

}  // namespace
}  // namespace tessaly
