#include "platform/compressor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/codec_log.h"
#include "platform/cpu.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessaly {

// ---- row kernels -----------------------------------------------------------

void UnpackYuy2Plain(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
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
    u[i] = uint8_t((src0[4 * i + 1] + src1[4 * i + 1] + 1) >> 1);
    v[i] = uint8_t((src0[4 * i + 3] + src1[4 * i + 3] + 1) >> 1);
  }
}

#if defined(__x86_64__)

// 32 pixels (64 bytes) at a time: the even bytes are luma, the odd bytes U V U V,
// which a second even/odd split separates.
__attribute__((target("sse2"))) static inline void SplitYuy2(const uint8_t* s, __m128i* y0, __m128i* y1,
                                                              __m128i* c0, __m128i* c1) {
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

__attribute__((target("sse2"))) static inline void StoreChroma(__m128i c0, __m128i c1, uint8_t* u, uint8_t* v) {
  const __m128i m = _mm_set1_epi16(0x00FF);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_packus_epi16(_mm_and_si128(c0, m), _mm_and_si128(c1, m)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
}

__attribute__((target("sse2"))) void UnpackYuy2Sse2(const uint8_t* src, int width, uint8_t* y, uint8_t* u,
                                                     uint8_t* v) {
  int i = 0;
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
    StoreChroma(_mm_avg_epu8(ac0, bc0), _mm_avg_epu8(ac1, bc1), u + i / 2, v + i / 2);
  }
  UnpackYuy2PairPlain(src0 + 2 * i, src1 + 2 * i, width - i, y0 + i, y1 + i, u + i / 2, v + i / 2);
}

#endif

PackKernels PackKernelsFor(const ProcessorFlags& cpu) {
  PackKernels k{UnpackYuy2Plain, UnpackYuy2PairPlain};
#if defined(__x86_64__)
  if (cpu.sse2) k = {UnpackYuy2Sse2, UnpackYuy2PairSse2};
#endif
  (void)cpu;
  return k;
}

// ---- compressor list ---------------------------------------------------------

namespace {

constexpr uint32_t kYuy2 = FourCC('Y', 'U', 'Y', '2');

struct Entry {
  CompressorInfo info;
  const char* encoder;  // libavcodec encoder name, nullptr for the uncompressed choice
};

const std::vector<Entry>& AllCompressors() {
  static const std::vector<Entry> all = {
      {{"uncompressed", "Full Frames (Uncompressed)", FourCC('D', 'I', 'B', ' '), true}, nullptr},
      {{"ffv1", "FFV1 (lossless)", FourCC('F', 'F', 'V', '1'), true}, "ffv1"},
      {{"huffyuv", "HuffYUV (lossless)", FourCC('H', 'F', 'Y', 'U'), true}, "huffyuv"},
      {{"mjpeg", "Motion JPEG", FourCC('M', 'J', 'P', 'G'), false}, "mjpeg"},
      {{"mpeg4", "MPEG-4 Part 2", FourCC('F', 'M', 'P', '4'), false}, "mpeg4"},
      {{"h264", "H.264 (libx264)", FourCC('H', '2', '6', '4'), false}, "libx264"},
  };
  return all;
}

const std::vector<CompressorInfo>& Available() {
  static const std::vector<CompressorInfo> list = [] {
    std::vector<CompressorInfo> v;
    for (const Entry& e : AllCompressors())
      if (!e.encoder || avcodec_find_encoder_by_name(e.encoder)) v.push_back(e.info);
    return v;
  }();
  return list;
}

const char* EncoderName(const std::string& name) {
  for (const Entry& e : AllCompressors())
    if (e.info.name == name) return e.encoder;
  return nullptr;
}

// The codec library reports its reasons through its log; errors of the current
// thread's Start are kept for the message, everything else is dropped.
thread_local std::string* g_log_capture = nullptr;

void LogCallback(void*, int level, const char* fmt, va_list args) {
  if (!g_log_capture || level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return;
  if (!g_log_capture->empty()) *g_log_capture += "; ";
  *g_log_capture += s;
}

void InstallLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
}

std::string AvError(int err) {
  char b[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, b, sizeof b);
  return b;
}

inline uint8_t Luma(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline uint8_t Cb(int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
inline uint8_t Cr(int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

}  // namespace

void InstallCodecLog() { InstallLog(); }

std::vector<CompressorInfo> ListCompressors() {
  return Available();
}

const CompressorInfo* FindCompressor(const std::string& name) {
  for (const CompressorInfo& c : Available())
    if (c.name == name) return &c;
  return nullptr;
}

// ---- sequence compression ----------------------------------------------------

struct SequenceCompressor::Codec {
  CompressorInfo info;
  bool yuy2 = false;
  int width = 0, height = 0;
  bool bottom_up = false;  // BGR input rows
  size_t in_stride = 0;
  // Uncompressed: rows padded to 4 bytes when the input's are not.
  std::vector<uint8_t> padded;
  size_t out_stride = 0;
  // Encoders.
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  int lambda = -1;  // fixed quantiser (x FF_QP2LAMBDA), -1: none
  int64_t pts = 0;
  bool force_key = false;
  PackKernels k{};

  ~Codec() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }

  const uint8_t* InRow(const uint8_t* f, int r) const {  // top-down row r of the picture
    return f + in_stride * size_t(bottom_up ? height - 1 - r : r);
  }
  void Fill(const uint8_t* f);
  void FillYuvFromBgr(const uint8_t* f);
};

void SequenceCompressor::Codec::Fill(const uint8_t* f) {
  uint8_t* const* d = frame->data;
  const int* ls = frame->linesize;
  const int w = width, h = height;
  if (yuy2) {
    if (pix == AV_PIX_FMT_YUV420P) {
      int r = 0;
      for (; r + 1 < h; r += 2)
        k.unpack_yuy2_pair(InRow(f, r), InRow(f, r + 1), w, d[0] + size_t(ls[0]) * r, d[0] + size_t(ls[0]) * (r + 1),
                           d[1] + size_t(ls[1]) * (r / 2), d[2] + size_t(ls[2]) * (r / 2));
      if (r < h) k.unpack_yuy2(InRow(f, r), w, d[0] + size_t(ls[0]) * r, d[1] + size_t(ls[1]) * (r / 2),
                               d[2] + size_t(ls[2]) * (r / 2));
    } else {  // 4:2:2 planar
      for (int r = 0; r < h; ++r)
        k.unpack_yuy2(InRow(f, r), w, d[0] + size_t(ls[0]) * r, d[1] + size_t(ls[1]) * r, d[2] + size_t(ls[2]) * r);
    }
    return;
  }
  switch (pix) {
    case AV_PIX_FMT_BGR24:
      for (int r = 0; r < h; ++r) std::memcpy(d[0] + size_t(ls[0]) * r, InRow(f, r), size_t(w) * 3);
      return;
    case AV_PIX_FMT_RGB24:
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = InRow(f, r);
        uint8_t* o = d[0] + size_t(ls[0]) * r;
        for (int x = 0; x < w; ++x) o[3 * x] = s[3 * x + 2], o[3 * x + 1] = s[3 * x + 1], o[3 * x + 2] = s[3 * x];
      }
      return;
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGRA:
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = InRow(f, r);
        uint8_t* o = d[0] + size_t(ls[0]) * r;
        for (int x = 0; x < w; ++x) o[4 * x] = s[3 * x], o[4 * x + 1] = s[3 * x + 1], o[4 * x + 2] = s[3 * x + 2], o[4 * x + 3] = 255;
      }
      return;
    case AV_PIX_FMT_GBRP:
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = InRow(f, r);
        uint8_t* g = d[0] + size_t(ls[0]) * r;
        uint8_t* b = d[1] + size_t(ls[1]) * r;
        uint8_t* rr = d[2] + size_t(ls[2]) * r;
        for (int x = 0; x < w; ++x) b[x] = s[3 * x], g[x] = s[3 * x + 1], rr[x] = s[3 * x + 2];
      }
      return;
    default:
      FillYuvFromBgr(f);
  }
}

// BT.601 studio range; each chroma sample from the average colour of the pixels
// it covers (two across for 4:2:2, two by two for 4:2:0).
void SequenceCompressor::Codec::FillYuvFromBgr(const uint8_t* f) {
  const bool v2 = pix == AV_PIX_FMT_YUV420P;
  uint8_t* const* d = frame->data;
  const int* ls = frame->linesize;
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = InRow(f, r);
    uint8_t* y = d[0] + size_t(ls[0]) * r;
    for (int x = 0; x < width; ++x) y[x] = Luma(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    if (v2 && (r & 1)) continue;
    const uint8_t* t = v2 && r + 1 < height ? InRow(f, r + 1) : s;
    const int cr = v2 ? r / 2 : r;
    uint8_t* u = d[1] + size_t(ls[1]) * cr;
    uint8_t* v = d[2] + size_t(ls[2]) * cr;
    for (int x = 0; x < width; x += 2) {
      const int x1 = x + 1 < width ? x + 1 : x;
      int sum[3];
      for (int c = 0; c < 3; ++c) sum[c] = s[3 * x + c] + s[3 * x1 + c] + (v2 ? t[3 * x + c] + t[3 * x1 + c] : 0);
      const int n = v2 ? 4 : 2;
      const int b = (sum[0] + n / 2) / n, g = (sum[1] + n / 2) / n, rd = (sum[2] + n / 2) / n;
      u[x / 2] = Cb(rd, g, b);
      v[x / 2] = Cr(rd, g, b);
    }
  }
}

SequenceCompressor::SequenceCompressor() = default;
SequenceCompressor::~SequenceCompressor() { End(); }

uint32_t SequenceCompressor::handler() const { return handler_; }
const std::vector<uint8_t>& SequenceCompressor::format() const { return format_; }

void SequenceCompressor::End() {
  c_.reset();
  handler_ = 0;
  format_.clear();
}

bool SequenceCompressor::Start(const CompressorChoice& choice, const BitmapInfoHeader& input, uint32_t rate,
                               uint32_t scale, std::string* error) {
  End();
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    c_.reset();
    return false;
  };
  const CompressorInfo* info = FindCompressor(choice.name);
  if (!info) {
    bool known = false;
    for (const Entry& e : AllCompressors()) known |= e.info.name == choice.name;
    if (known) return fail("The " + choice.name + " compressor is not available in this build");
    std::string names;
    for (const CompressorInfo& c : Available()) names += (names.empty() ? "" : ", ") + c.name;
    return fail("Unknown compressor \"" + choice.name + "\" (choose one of: " + names + ")");
  }
  const bool yuy2 = input.biCompression == kYuy2 && input.biBitCount == 16;
  const bool bgr = input.biCompression == 0 && input.biBitCount == 24;
  if (!yuy2 && !bgr) return fail("The " + info->name + " compressor takes 24-bit RGB or YUY2 frames only");
  const int64_t w = input.biWidth, h = input.biHeight < 0 ? -int64_t(input.biHeight) : int64_t(input.biHeight);
  const std::string size = std::to_string(input.biWidth) + "x" + std::to_string(input.biHeight);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return fail("Unsupported frame size " + size);
  if (yuy2 && (w & 1)) return fail("YUY2 frames need an even width (got " + size + ")");
  if (rate == 0 || scale == 0) return fail("Unsupported frame rate " + std::to_string(rate) + "/" + std::to_string(scale));
  if (choice.quality < -1 || choice.quality > 10000) return fail("Quality must be 0..10000 or -1 (got " + std::to_string(choice.quality) + ")");
  if (choice.key_frame_every < 0 || choice.data_rate < 0) return fail("Key-frame interval and data rate must not be negative");

  auto c = std::make_unique<Codec>();
  c->info = *info;
  c->yuy2 = yuy2;
  c->width = int(w);
  c->height = int(h);
  c->bottom_up = bgr && input.biHeight > 0;
  c->in_stride = size_t(w) * (yuy2 ? 2 : 3);
  c->k = PackKernelsFor(KernelCpu());

  const char* encoder = EncoderName(info->name);
  if (!encoder) {  // the frames as they come, rows padded to whole 32-bit words as bitmaps need
    c->out_stride = (c->in_stride + 3) & ~size_t(3);
    if (c->out_stride != c->in_stride) c->padded.assign(c->out_stride * size_t(h), 0);
    BitmapInfoHeader f = input;
    f.biSize = 40;
    f.biPlanes = 1;
    f.biSizeImage = uint32_t(c->out_stride * size_t(h));
    f.biClrUsed = f.biClrImportant = 0;
    format_ = BitmapInfoBytes(f);
    handler_ = info->handler;
    c_ = std::move(c);
    return true;
  }

  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return fail("The " + info->name + " compressor is not available in this build");
  const bool x264 = info->name == "h264";
  const bool lossy = !info->lossless;
  // Pixel format: exact for the lossless codecs (YUY2 unpacked to planes, RGB in the
  // first packed or planar layout the codec takes), 4:2:2 for Motion JPEG, 4:2:0 for
  // MPEG-4 and H.264. 4:2:0 from YUY2 averages the chroma of each pair of rows (0-1,
  // 2-3, ...), which on interlaced pictures mixes the two fields' chroma; from RGB
  // each chroma sample comes from the average colour of its 2x2 pixels.
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  if (info->lossless && yuy2) {
    pix = AV_PIX_FMT_YUV422P;
  } else if (info->lossless) {
    for (AVPixelFormat want : {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0, AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRP}) {
      for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE && pix == AV_PIX_FMT_NONE; ++p)
        if (*p == want) pix = want;
      if (pix != AV_PIX_FMT_NONE) break;
    }
    if (pix == AV_PIX_FMT_NONE) return fail("The " + info->name + " compressor takes no RGB format");
  } else {
    pix = info->name == "mjpeg" ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  }
  if ((pix == AV_PIX_FMT_YUV422P || pix == AV_PIX_FMT_YUV420P) && (w & 1))
    return fail("The " + info->name + " compressor needs an even width (got " + size + ")");
  if (pix == AV_PIX_FMT_YUV420P && (h & 1))
    return fail("The " + info->name + " compressor needs an even height (got " + size + ")");
  c->pix = pix;

  AVCodecContext* ctx = c->ctx = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  c->pkt = av_packet_alloc();
  if (!ctx || !c->frame || !c->pkt) return fail("Out of memory starting the " + info->name + " compressor");
  ctx->width = int(w);
  ctx->height = int(h);
  ctx->pix_fmt = pix;
  int num = 0, den = 0;
  av_reduce(&num, &den, scale, rate, 1 << 30);
  ctx->time_base = AVRational{num, den};
  ctx->framerate = AVRational{den, num};
  ctx->thread_count = 1;
  if (info->name == "ffv1") {
    // Version 3 with a fixed count of slices (each with its CRC), coded in parallel:
    // the same bytes whatever the number of processors.
    ctx->level = 3;
    ctx->slices = 4;
    ctx->thread_count = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  }
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  ctx->max_b_frames = 0;
  ctx->codec_tag = info->handler;
  if (choice.key_frame_every > 0) ctx->gop_size = choice.key_frame_every;
  if (pix == AV_PIX_FMT_YUV422P || pix == AV_PIX_FMT_YUV420P) {
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_BT470BG;
  }
  if (info->name == "mjpeg") ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;  // studio-range YUV
  if (lossy && choice.data_rate > 0) {
    ctx->bit_rate = int64_t(choice.data_rate) * 1024 * 8;
  } else if (lossy && !x264) {
    // Fixed quantiser: quality 0..10000 onto 31..1; default 3 (Motion JPEG) or 4.
    const int q = choice.quality >= 0 ? 31 - (choice.quality * 30 + 5000) / 10000 : info->name == "mjpeg" ? 3 : 4;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = c->lambda = q * FF_QP2LAMBDA;
  }
  if (x264) {
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    if (choice.data_rate <= 0) {
      const double crf = choice.quality >= 0 ? 51.0 - choice.quality * 51.0 / 10000.0 : 23.0;
      av_opt_set_double(ctx->priv_data, "crf", crf, 0);
    }
  }
  std::string log;
  g_log_capture = &log;
  const int err = avcodec_open2(ctx, codec, nullptr);
  g_log_capture = nullptr;
  if (err < 0)
    return fail("The " + info->name + " compressor refuses " + size + (yuy2 ? " YUY2" : " RGB") + " frames: " +
                (log.empty() ? AvError(err) : log));
  c->frame->format = pix;
  c->frame->width = int(w);
  c->frame->height = int(h);
  if (av_frame_get_buffer(c->frame, 64) < 0) return fail("Out of memory starting the " + info->name + " compressor");

  BitmapInfoHeader f;
  const int extra = ctx->extradata ? ctx->extradata_size : 0;
  f.biSize = uint32_t(40 + extra);
  f.biWidth = int32_t(w);
  f.biHeight = int32_t(h);
  f.biBitCount = uint16_t(ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24);
  f.biCompression = info->handler;
  f.biSizeImage = uint32_t((int64_t(w) * h * f.biBitCount + 7) / 8);
  format_ = BitmapInfoBytes(f);
  if (extra > 0) format_.insert(format_.end(), ctx->extradata, ctx->extradata + extra);
  handler_ = info->handler;
  c_ = std::move(c);
  return true;
}

void SequenceCompressor::ForceKeyFrame() {
  if (c_) c_->force_key = true;
}

bool SequenceCompressor::Compress(const uint8_t* frame, const uint8_t** data, uint32_t* size, bool* key,
                                  std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  if (!c_) return fail("No compression was started");
  if (!frame) return fail("No frame to compress");
  Codec& c = *c_;
  if (!c.ctx) {
    if (c.padded.empty()) {
      *data = frame;
    } else {
      for (int r = 0; r < c.height; ++r)
        std::memcpy(c.padded.data() + c.out_stride * size_t(r), frame + c.in_stride * size_t(r), c.in_stride);
      *data = c.padded.data();
    }
    *size = uint32_t(c.out_stride * size_t(c.height));
    *key = true;
    return true;
  }
  av_packet_unref(c.pkt);  // the previous frame's data
  std::string log;
  g_log_capture = &log;
  int err = av_frame_make_writable(c.frame);
  if (err >= 0) {
    c.Fill(frame);
    c.frame->pts = c.pts++;
    c.frame->pict_type = c.force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    c.force_key = false;
    if (c.lambda >= 0) c.frame->quality = c.lambda;
    err = avcodec_send_frame(c.ctx, c.frame);
  }
  if (err >= 0) err = avcodec_receive_packet(c.ctx, c.pkt);
  g_log_capture = nullptr;
  if (err == AVERROR(EAGAIN)) return fail("The " + c.info.name + " compressor returned no data for a frame");
  if (err < 0) return fail("The " + c.info.name + " compressor failed: " + (log.empty() ? AvError(err) : log));
  *key = (c.pkt->flags & AV_PKT_FLAG_KEY) != 0;
  *data = c.pkt->data;
  *size = uint32_t(c.pkt->size);
  return true;
}

}  // namespace tessaly
