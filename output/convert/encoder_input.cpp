/*
 * Turns one output frame into the planes or packed rows an encoder asks for, one row or row pair
 * at a time. FillEncoderPicture chooses the path from the source kind and the layout: YUY2 goes
 * through the unpacking kernels, BGR is rearranged in place there, or passes through
 * FillYuvFromBgr when the layout is YUV. The kernels arrive as a table picked from the processor
 * flags, and the SSE2 ones hand the end of a row to their plain twins, so both tables must agree
 * byte for byte. The one lasting state is the table that EncoderInput builds on its first call.
 */
#include "output/convert/encoder_input.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

namespace {

// --- plain kernels ------------------------------------------------------------------

void UnpackYuy2Plain(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Four bytes carry two pixels in the order Y U Y V, so the loop counts pairs. The width must be
  // even: a lone last pixel would get no output at all.
  for (int i = 0; i < width / 2; ++i) {
    y[2 * i] = src[4 * i];
    u[i] = src[4 * i + 1];
    y[2 * i + 1] = src[4 * i + 2];
    v[i] = src[4 * i + 3];
  }
}

void UnpackYuy2PairPlain(const uint8_t* src0, const uint8_t* src1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v) {
  for (int i = 0; i < width / 2; ++i) {
    y0[2 * i] = src0[4 * i];
    y0[2 * i + 1] = src0[4 * i + 2];
    y1[2 * i] = src1[4 * i];
    y1[2 * i + 1] = src1[4 * i + 2];
    // Chroma from 10 and 13 becomes (10 + 13 + 1) >> 1 = 12. The added 1 is what keeps this equal
    // to _mm_avg_epu8 in the SSE2 kernel, so it cannot be dropped on one side alone.
    u[i] = uint8_t((src0[4 * i + 1] + src1[4 * i + 1] + 1) >> 1);
    v[i] = uint8_t((src0[4 * i + 3] + src1[4 * i + 3] + 1) >> 1);
  }
}

// BT.601 studio range.
inline uint8_t Luma(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
// The three weights sum to 0, here and in Cr, so a grey pixel gives exactly 128. Full blue gives
// (28560 + 128) >> 8 = 112, hence 240; full yellow gives -112, hence 16. The negative case relies
// on the right shift rounding down.
inline uint8_t Cb(int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
inline uint8_t Cr(int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

void BgrLumaRowPlain(const uint8_t* s, int width, uint8_t* y) {
  // Bytes lie in the order B, G, R, so red is at offset 2. White gives ((220 * 255 + 128) >> 8) +
  // 16 = 235.
  for (int x = 0; x < width; ++x) y[x] = Luma(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
}

void BgrChromaRowPlain(const uint8_t* s, const uint8_t* t, int width, uint8_t* u, uint8_t* v) {
  for (int x = 0; x < width; x += 2) {
    // For an odd width the loop stores (width + 1) / 2 samples: with width 5, x = 4 writes index
    // 2. The chroma rows need room for that extra one.
    const int x1 = x + 1 < width ? x + 1 : x;
    int sum[3];
    for (int c = 0; c < 3; ++c) sum[c] = s[3 * x + c] + s[3 * x1 + c] + t[3 * x + c] + t[3 * x1 + c];
    // The colour is averaged before the conversion, so U and V come from the same rounded pixel.
    // Values 10, 11, 11, 11 sum to 43 and give 45 / 4 = 11.
    const int b = (sum[0] + 2) / 4, g = (sum[1] + 2) / 4, r = (sum[2] + 2) / 4;
    u[x / 2] = Cb(r, g, b);
    v[x / 2] = Cr(r, g, b);
  }
}

#if defined(__x86_64__)
// --- SSE2 ------------------------------------------------------------------------------

// 32 pixels (64 bytes) at a time: the even bytes are luma, the odd bytes U V U V,
// which a second even/odd split separates.
__attribute__((target("sse2"))) inline void SplitYuy2(const uint8_t* s, __m128i* y0, __m128i* y1, __m128i* c0,
                                                       __m128i* c1) {
  // Masking or shifting leaves each 16-bit lane in 0 to 255, so the saturating pack narrows it
  // without changing a value.
  const __m128i m = _mm_set1_epi16(0x00FF);
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
  *y0 = _mm_packus_epi16(_mm_and_si128(a0, m), _mm_and_si128(a1, m));
  *y1 = _mm_packus_epi16(_mm_and_si128(a2, m), _mm_and_si128(a3, m));
  *c0 = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
  *c1 = _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8));
}

// Takes 32 interleaved bytes, U in the low half of a lane and V in the high half, and writes 16
// bytes to each plane.
__attribute__((target("sse2"))) inline void StoreChroma(__m128i c0, __m128i c1, uint8_t* u, uint8_t* v) {
  const __m128i m = _mm_set1_epi16(0x00FF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(_mm_and_si128(c0, m), _mm_and_si128(c1, m)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
}

__attribute__((target("sse2"))) void UnpackYuy2Sse2(const uint8_t* src, int width, uint8_t* y, uint8_t* u,
                                                     uint8_t* v) {
  int i = 0;
  // A block is taken only when 32 whole pixels remain, so no load or store passes the row's end.
  // Width 70 makes two passes and leaves 6 pixels to the plain kernel. Since i stays a multiple of
  // 32, i / 2 is exact and the tail starts on a U V pair.
  for (; i + 32 <= width; i += 32) {
    __m128i y0, y1, c0, c1;
    SplitYuy2(src + 2 * i, &y0, &y1, &c0, &c1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), y0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i + 16), y1);
    StoreChroma(c0, c1, u + i / 2, v + i / 2);
  }
  UnpackYuy2Plain(src + 2 * i, width - i, y + i, u + i / 2, v + i / 2);
}

__attribute__((target("sse2"))) void UnpackYuy2PairSse2(const uint8_t* src0, const uint8_t* src1, int width,
                                                         uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
  int i = 0;
  for (; i + 32 <= width; i += 32) {
    __m128i a0, a1, ac0, ac1, b0, b1, bc0, bc1;
    SplitYuy2(src0 + 2 * i, &a0, &a1, &ac0, &ac1);
    SplitYuy2(src1 + 2 * i, &b0, &b1, &bc0, &bc1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + i), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + i + 16), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + i), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + i + 16), b1);
    // The rows are averaged while U and V are still interleaved; as the average works byte by
    // byte, the result is the same as after splitting and takes half the planes to handle.
    StoreChroma(_mm_avg_epu8(ac0, bc0), _mm_avg_epu8(ac1, bc1), u + i / 2, v + i / 2);
  }
  UnpackYuy2PairPlain(src0 + 2 * i, src1 + 2 * i, width - i, y0 + i, y1 + i, u + i / 2, v + i / 2);
}
#endif

// With v2 set the chroma is also halved vertically (4:2:0); without it each row gets its own
// chroma (4:2:2).
void FillYuvFromBgr(const EncoderSource& src, bool v2, const EncoderPicture& d, const EncoderInputKernels& k) {
  const int w = src.width, h = src.height;
  const size_t stride = size_t(w) * 3;
  // Maps an output row, counted from the top, to its place in memory: in a bottom-up frame of 480
  // rows, row 0 is stored row 479.
  auto row = [&](int r) { return src.data + stride * size_t(src.bottom_up ? h - 1 - r : r); };
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = row(r);
    k.bgr_luma_row(s, w, d.plane[0] + size_t(d.stride[0]) * r);
    // An odd row gives luma only here, because its colour already went into the chroma row of the
    // even row above it.
    if (v2 && (r & 1)) continue;
    // The last row of an odd height has no partner and is paired with itself: with h = 5, row 4
    // alone makes chroma row 2.
    const uint8_t* t = v2 && r + 1 < h ? row(r + 1) : s;
    const int cr = v2 ? r / 2 : r;
    k.bgr_chroma_row(s, t, w, d.plane[1] + size_t(d.stride[1]) * cr, d.plane[2] + size_t(d.stride[2]) * cr);
  }
}

}  // namespace

EncoderInputKernels EncoderInputKernelsPlain() {
  return {UnpackYuy2Plain, UnpackYuy2PairPlain, BgrLumaRowPlain, BgrChromaRowPlain};
}

#if defined(__x86_64__)
EncoderInputKernels EncoderInputKernelsSse2() {
  // RGB input to a lossy codec (Store_Flag 1) is a rare path: its rows stay plain.
  return {UnpackYuy2Sse2, UnpackYuy2PairSse2, BgrLumaRowPlain, BgrChromaRowPlain};
}
EncoderInputKernels EncoderInputKernelsAvx2() {
  // The unpacking is bound by memory: SSE2 suffices.
  return EncoderInputKernelsSse2();
}
#endif

EncoderInputKernels EncoderInputKernelsFor(const ProcessorFlags& cpu) {
#if defined(__x86_64__)
  // The flags are tried from the most capable down, and the plain table is left for a processor
  // with neither.
  if (cpu.avx2) return EncoderInputKernelsAvx2();
  if (cpu.sse2) return EncoderInputKernelsSse2();
#endif
  (void)cpu;
  return EncoderInputKernelsPlain();
}

const EncoderInputKernels& EncoderInput() {
  static const EncoderInputKernels k = EncoderInputKernelsFor(KernelCpu());
  return k;
}

void FillEncoderPicture(const EncoderSource& src, EncoderLayout layout, const EncoderPicture& d,
                        const EncoderInputKernels& k) {
  const int w = src.width, h = src.height;
  const size_t in_stride = size_t(w) * (src.yuy2 ? 2 : 3);
  auto in_row = [&](int r) {
    // bottom_up is true by default, so the yuy2 test is what keeps a packed frame from being
    // turned upside down.
    return src.data + in_stride * size_t(!src.yuy2 && src.bottom_up ? h - 1 - r : r);
  };
  auto out = [&](int p, int r) { return d.plane[p] + size_t(d.stride[p]) * size_t(r); };
  if (src.yuy2) {
    // For YUY2 any layout other than Yuv420p is filled as 4:2:2 planes, so the caller must not ask
    // for an RGB layout with such a source.
    if (layout == EncoderLayout::Yuv420p) {
      int r = 0;
      for (; r + 1 < h; r += 2)
        k.unpack_yuy2_pair(in_row(r), in_row(r + 1), w, out(0, r), out(0, r + 1), out(1, r / 2), out(2, r / 2));
      // An odd height leaves one row without a partner; its chroma is stored unaveraged. With h =
      // 5 that is row 4, going to chroma row 2.
      if (r < h) k.unpack_yuy2(in_row(r), w, out(0, r), out(1, r / 2), out(2, r / 2));
    } else {  // 4:2:2 planar
      for (int r = 0; r < h; ++r) k.unpack_yuy2(in_row(r), w, out(0, r), out(1, r), out(2, r));
    }
    return;
  }
  switch (layout) {
    case EncoderLayout::Bgr24:
      // Copied by row, since the source may run bottom-up and the destination stride may differ
      // from w * 3.
      for (int r = 0; r < h; ++r) std::memcpy(out(0, r), in_row(r), size_t(w) * 3);
      return;
    case EncoderLayout::Rgb24:
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = in_row(r);
        uint8_t* o = out(0, r);
        for (int x = 0; x < w; ++x) o[3 * x] = s[3 * x + 2], o[3 * x + 1] = s[3 * x + 1], o[3 * x + 2] = s[3 * x];
      }
      return;
    case EncoderLayout::Bgr0:
    case EncoderLayout::Bgra:  // opaque
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = in_row(r);
        uint8_t* o = out(0, r);
        for (int x = 0; x < w; ++x)
          o[4 * x] = s[3 * x], o[4 * x + 1] = s[3 * x + 1], o[4 * x + 2] = s[3 * x + 2], o[4 * x + 3] = 255;
      }
      return;
    case EncoderLayout::Gbrp:
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = in_row(r);
        // The plane order is G, B, R, so green goes to plane 0.
        uint8_t *g = out(0, r), *b = out(1, r), *rr = out(2, r);
        for (int x = 0; x < w; ++x) b[x] = s[3 * x], g[x] = s[3 * x + 1], rr[x] = s[3 * x + 2];
      }
      return;
    case EncoderLayout::Yuv422p:
    case EncoderLayout::Yuv420p:
      FillYuvFromBgr(src, layout == EncoderLayout::Yuv420p, d, k);
      return;
    case EncoderLayout::Packed:
      return;
  }
}

}  // namespace tessaly
