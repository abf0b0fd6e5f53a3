// ac3_decode_tool: decodes a bare .ac3 file through the decoder's API to 16-bit
// stereo little-endian raw PCM, for comparisons with other decoders.
//   ac3_decode_tool IN.ac3 OUT.raw [--drc N] [--ds N] [--chunk N | --random SEED] [--no-dither]
//   [--write-frames OUT.ac3 [--short-blocks]]
//   [--write-dual-mono OUT.ac3]
// --write-frames copies every accepted frame as decoded (with --no-dither: its
// dithflag bits cleared) to OUT.ac3 with valid CRCs; with --short-blocks every
// channel's blksw is set in blocks 1, 2 and 4 of each frame (the bitstream layout
// does not depend on it), so that other decoders run the 2 x 256 transforms and
// every switch between the two sizes on the same coefficients.
// Prints the frame and marker counts and the last frame's channel mode to stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/ac3/ac3_decoder.h"

namespace {

// Writes every accepted frame (as the decoder left it) with both CRC words made
// valid again: crc1 so that the first 5/8 of the frame checks, crc2 for the rest.
void WriteFrame(void* context, const uint8_t* frame, int32_t bytes) {
  std::vector<uint8_t> f(frame, frame + bytes);
  const size_t words = size_t(bytes + 2) / 2, five8 = 2 * ((words >> 1) + (words >> 3)) - 2;
  f[0] = f[1] = 0;
  const uint16_t rest = tessaly::Ac3Crc(f.data(), five8);
  // Linear in crc1: remainder(c) = remainder(0) ^ M(c); find M's basis and solve.
  uint16_t basis[16];
  for (int b = 0; b < 16; ++b) {
    std::vector<uint8_t> z(five8, 0);
    z[0] = uint8_t((1u << b) >> 8), z[1] = uint8_t(1u << b);
    basis[b] = tessaly::Ac3Crc(z.data(), five8);
  }
  for (uint32_t c = 0; c < 65536; ++c) {
    uint16_t r = rest;
    for (int b = 0; b < 16; ++b)
      if (c >> b & 1) r ^= basis[b];
    if (r == 0) {
      f[0] = uint8_t(c >> 8), f[1] = uint8_t(c);
      break;
    }
  }
  const uint16_t c2 = tessaly::Ac3Crc(f.data() + five8, size_t(bytes) - five8 - 2);
  f[size_t(bytes) - 2] = uint8_t(c2 >> 8), f[size_t(bytes) - 1] = uint8_t(c2);
  std::FILE* out = static_cast<std::FILE*>(context);
  const uint8_t sync[2] = {0x0B, 0x77};
  std::fwrite(sync, 1, 2, out);
  std::fwrite(f.data(), 1, f.size(), out);
}

struct ShortBlocks {
  tessaly::Ac3Decoder* d;
  std::FILE* out;
};
void WriteShortBlocks(void* context, const uint8_t* frame, int32_t bytes) {
  auto* x = static_cast<ShortBlocks*>(context);
  std::vector<uint8_t> f(frame, frame + bytes);
  for (int blk : {1, 2, 4})
    for (int ch = 0; ch < x->d->bsi.nfchans; ++ch) {
      const int32_t bit = x->d->test_block_bit[blk] + ch;
      f[size_t(bit >> 3)] = uint8_t(f[size_t(bit >> 3)] | (0x80 >> (bit & 7)));
    }
  WriteFrame(x->out, f.data(), bytes);
}

// --write-dual-mono: rewrites each frame of a 2/0 stream without coupling and
// LFE as a 1+1 frame of the same two channels: acmod 0 with dialnorm2 and the
// empty second-programme fields in bsi, dynrng2e in every block, no dsurmod and no
// rematrixing fields; the frame keeps its size (unused bits before crc2 absorb the
// difference).
struct DualMono {
  tessaly::Ac3Decoder* d;
  std::FILE* out;
  int failures = 0;
};

void WriteDualMono(void* context, const uint8_t* frame, int32_t bytes) {
  auto* x = static_cast<DualMono*>(context);
  std::vector<int> b;
  for (int32_t i = 0; i < bytes * 8; ++i) b.push_back((frame[i / 8] >> (7 - i % 8)) & 1);
  auto get = [&](size_t p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | uint32_t(b[p + size_t(i)]);
    return v;
  };
  auto ins = [&](size_t p, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.insert(b.begin() + long(p), int((v >> (n - 1 - i)) & 1));
  };
  auto del = [&](size_t p, int n) { b.erase(b.begin() + long(p), b.begin() + long(p) + n); };
  if (get(32, 3) != 2 || x->d->bsi.lfeon || x->d->bits_used <= 0) {
    ++x->failures;
    return;
  }
  const int32_t used = x->d->bits_used;
  for (int blk = 5; blk >= 0; --blk) {
    size_t q = size_t(x->d->test_block_bit[blk]) + 4;
    q += 1 + (get(q, 1) ? 8 : 0);  // dynrnge, dynrng
    size_t c = q;                 // cplstre
    size_t r = c + 1;
    if (get(c, 1)) {
      if (get(c + 1, 1)) {
        ++x->failures;  // coupling in use
        return;
      }
      r = c + 2;
    }
    del(r, get(r, 1) ? 5 : 1);  // rematstr, rematflg
    ins(q, 0, 1);               // dynrng2e
  }
  // bsi: acmod 2 -> 0, no dsurmod, second-programme fields after audprodie.
  const uint32_t dialnorm = get(38, 5);
  size_t p = 43;
  p += 1 + (get(p, 1) ? 8 : 0);  // compre
  p += 1 + (get(p, 1) ? 8 : 0);  // langcode
  p += 1 + (get(p, 1) ? 7 : 0);  // audprodie
  ins(p, dialnorm << 3, 8);      // dialnorm2, compr2e, langcod2e, audprodi2e = 0
  del(35, 2);
  for (int i = 0; i < 3; ++i) b[size_t(32 + i)] = 0;
  const long delta = long(b.size()) - long(bytes) * 8;
  if (delta > 0) {
    if (used + delta > bytes * 8 - 18) {
      ++x->failures;
      return;
    }
    b.erase(b.end() - 16 - delta, b.end() - 16);
  } else if (delta < 0) {
    b.insert(b.end() - 16, size_t(-delta), 0);
  }
  std::vector<uint8_t> f(size_t(bytes), 0);
  for (size_t i = 0; i < f.size() * 8; ++i) f[i / 8] = uint8_t(f[i / 8] | (b[i] << (7 - i % 8)));
  WriteFrame(x->out, f.data(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.ac3 OUT.raw [--drc N] [--ds N] [--chunk N | --random SEED] [--no-dither]\n", argv[0]);
    return 2;
  }
  int drc = 0, ds = 0, chunk = 1024, no_dither = 0, short_blocks = 0;
  long seed = -1;
  const char* frames_path = nullptr;
  const char* dual_path = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--drc") && i + 1 < argc) drc = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--ds") && i + 1 < argc) ds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--chunk") && i + 1 < argc) chunk = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--random") && i + 1 < argc) seed = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--no-dither")) no_dither = 1;
    else if (!std::strcmp(argv[i], "--short-blocks")) short_blocks = 1;
    else if (!std::strcmp(argv[i], "--write-frames") && i + 1 < argc) frames_path = argv[++i];
    else if (!std::strcmp(argv[i], "--write-dual-mono") && i + 1 < argc) dual_path = argv[++i];
    else return std::fprintf(stderr, "bad option %s\n", argv[i]), 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return std::perror(argv[1]), 1;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(in);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) return std::perror(argv[2]), 1;
  auto d = std::make_unique<tessaly::Ac3Decoder>();
  tessaly::Ac3DecoderInit(*d);
  d->test_no_dither = no_dither;
  std::FILE* frames = nullptr;
  if (frames_path) {
    if (!(frames = std::fopen(frames_path, "wb"))) return std::perror(frames_path), 1;
    d->on_frame = WriteFrame, d->on_frame_context = frames;
  }
  ShortBlocks shorts{d.get(), frames};
  if (frames && short_blocks) d->on_frame = WriteShortBlocks, d->on_frame_context = &shorts;
  DualMono dual{d.get(), nullptr};
  if (dual_path) {
    if (!(dual.out = std::fopen(dual_path, "wb"))) return std::perror(dual_path), 1;
    d->on_frame = WriteDualMono, d->on_frame_context = &dual;
  }
  std::mt19937 rng(uint32_t(seed < 0 ? 0 : seed));
  size_t pos = 0;
  while (pos < data.size()) {
    int n = seed < 0 ? chunk : int(rng() % 1024) + 1;
    n = int(std::min<size_t>(size_t(n), data.size() - pos));
    const int32_t y = tessaly::Ac3DecodeBytes(*d, data.data() + pos, n, 0, drc, ds);
    if (y > 0) std::fwrite(d->pcm, 1, size_t(y), out);
    pos += size_t(n);
  }
  std::fclose(out);
  if (frames) std::fclose(frames);
  if (dual.out) std::fclose(dual.out);
  if (dual.failures) std::fprintf(stderr, "%d frames could not be rewritten as 1+1\n", dual.failures);
  std::fprintf(stderr, "frames %d markers %d peak %d overflow %d acmod %d lfeon %d cmixlev %d surmixlev %d cplinu %d dithflag %d cplbegf %d\n",
               d->frames_decoded, d->error_markers, d->peak_level, d->frames_overflowed, d->bsi.acmod, d->bsi.lfeon,
               d->bsi.cmixlev, d->bsi.surmixlev, d->ab.cplinu, d->ab.dithflag[0], d->ab.cplbegf);
  return 0;
}
