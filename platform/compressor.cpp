#include "platform/compressor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/codec_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

namespace tessaly {

namespace {

constexpr uint32_t kYuy2 = FourCC('Y', 'U', 'Y', '2');

// How an encoder uses the machine: slices coded in parallel (their bytes depend on
// the thread count, unless the count of slices is fixed), or the x264 library's own
// frame threads and lookahead. The codec library's frame threads are not used: when
// their packets come out depends on the threads' timing, so the split points, and
// with them the files, would differ from run to run.
enum class Threading { None, FixedSlices, Slices, Own };

// One compressor choice: what it is called, what it writes and how its encoder is set up.
struct CodecDescription {
  CompressorInfo info;
  const char* encoder;          // libavcodec encoder, nullptr for the uncompressed choice
  EncoderLayout from_yuy2;      // the planes YUY2 frames are unpacked to
  bool rgb_as_is;               // RGB frames in the first RGB layout the codec takes (else as from_yuy2)
  int default_qscale;           // fixed quantiser without data rate or quality (0: none)
  bool crf;                     // the quality is a constant rate factor (libx264), not a quantiser
  int fixed_slices;             // slices coded in parallel, the same bytes on any machine (0: none)
  bool unofficial_yuv;          // studio-range YUV needs the codec's unofficial compliance
  Threading threading;
};

const CodecDescription kCodecs[] = {
    {{"uncompressed", "Full Frames (Uncompressed)", FourCC('D', 'I', 'B', ' '), true}, nullptr,
     EncoderLayout::Packed, true, 0, false, 0, false, Threading::None},
    // Version 3 with a fixed count of slices (each with its CRC).
    {{"ffv1", "FFV1 (lossless)", FourCC('F', 'F', 'V', '1'), true}, "ffv1", EncoderLayout::Yuv422p, true, 0, false, 4,
     false, Threading::FixedSlices},
    {{"huffyuv", "HuffYUV (lossless)", FourCC('H', 'F', 'Y', 'U'), true}, "huffyuv", EncoderLayout::Yuv422p, true, 0,
     false, 0, false, Threading::None},
    {{"mjpeg", "Motion JPEG", FourCC('M', 'J', 'P', 'G'), false}, "mjpeg", EncoderLayout::Yuv422p, false, 3, false, 0,
     true, Threading::Slices},
    // 4:2:0 from YUY2 averages the chroma of each pair of rows (0-1, 2-3, ...), which
    // on interlaced pictures mixes the two fields' chroma; from RGB each chroma sample
    // comes from the average colour of its 2x2 pixels.
    {{"mpeg4", "MPEG-4 Part 2", FourCC('F', 'M', 'P', '4'), false}, "mpeg4", EncoderLayout::Yuv420p, false, 4, false,
     0, false, Threading::Slices},
    {{"h264", "H.264 (libx264)", FourCC('H', '2', '6', '4'), false, true}, "libx264", EncoderLayout::Yuv420p, false, 0,
     true, 0, false, Threading::Own},
};

const CodecDescription* Describe(const std::string& name) {
  for (const CodecDescription& d : kCodecs)
    if (d.info.name == name) return &d;
  return nullptr;
}

const std::vector<CompressorInfo>& Available() {
  static const std::vector<CompressorInfo> list = [] {
    std::vector<CompressorInfo> v;
    for (const CodecDescription& d : kCodecs)
      if (!d.encoder || avcodec_find_encoder_by_name(d.encoder)) v.push_back(d.info);
    return v;
  }();
  return list;
}

AVPixelFormat PixelFormat(EncoderLayout l) {
  switch (l) {
    case EncoderLayout::Yuv422p: return AV_PIX_FMT_YUV422P;
    case EncoderLayout::Yuv420p: return AV_PIX_FMT_YUV420P;
    case EncoderLayout::Bgr24: return AV_PIX_FMT_BGR24;
    case EncoderLayout::Rgb24: return AV_PIX_FMT_RGB24;
    case EncoderLayout::Bgr0: return AV_PIX_FMT_BGR0;
    case EncoderLayout::Bgra: return AV_PIX_FMT_BGRA;
    case EncoderLayout::Gbrp: return AV_PIX_FMT_GBRP;
    case EncoderLayout::Packed: break;
  }
  return AV_PIX_FMT_NONE;
}

// The first RGB layout the codec takes, in our order of preference.
EncoderLayout RgbLayout(const AVCodec* codec) {
  const struct { AVPixelFormat pix; EncoderLayout layout; } kRgb[] = {
      {AV_PIX_FMT_BGR24, EncoderLayout::Bgr24}, {AV_PIX_FMT_RGB24, EncoderLayout::Rgb24},
      {AV_PIX_FMT_BGR0, EncoderLayout::Bgr0},   {AV_PIX_FMT_BGRA, EncoderLayout::Bgra},
      {AV_PIX_FMT_GBRP, EncoderLayout::Gbrp}};
  for (const auto& want : kRgb)
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
      if (*p == want.pix) return want.layout;
  return EncoderLayout::Packed;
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

}  // namespace

void InstallCodecLog() { InstallLog(); }

std::vector<CompressorInfo> ListCompressors() { return Available(); }

const CompressorInfo* FindCompressor(const std::string& name) {
  for (const CompressorInfo& c : Available())
    if (c.name == name) return &c;
  return nullptr;
}

// ---- sequence compression ----------------------------------------------------

const std::vector<std::string>& CompressorPresets() {
  static const std::vector<std::string> presets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                   "medium",    "slow",      "slower",   "veryslow", "placebo"};
  return presets;
}

struct SequenceCompressor::Codec {
  const CodecDescription* d = nullptr;
  EncoderLayout layout = EncoderLayout::Packed;
  int width = 0, height = 0;
  size_t in_stride = 0;
  // Uncompressed: rows padded to 4 bytes when the input's are not.
  std::vector<uint8_t> padded;
  size_t out_stride = 0;
  // Encoders.
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  std::vector<AVPacket*> packets;  // the packets of the last Send or Drain (reused)
  int lambda = -1;  // fixed quantiser (x FF_QP2LAMBDA), -1: none
  int64_t pts = 0;       // frames sent
  int64_t received = 0;  // packets out
  bool drained = false;

  ~Codec() {
    for (AVPacket*& p : packets) av_packet_free(&p);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
  const std::string& name() const { return d->info.name; }
  // Everything the encoder has ready, appended to out.
  int Receive(std::vector<EncodedPacket>* out);
};

int SequenceCompressor::Codec::Receive(std::vector<EncodedPacket>* out) {
  for (size_t used = 0;;) {
    if (used == packets.size()) {
      packets.push_back(av_packet_alloc());
      if (!packets.back()) return AVERROR(ENOMEM);
    }
    AVPacket* p = packets[used];
    av_packet_unref(p);
    const int err = avcodec_receive_packet(ctx, p);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return 0;
    if (err < 0) return err;
    ++used;
    ++received;
    out->push_back({p->data, uint32_t(p->size), p->pts, p->dts, (p->flags & AV_PKT_FLAG_KEY) != 0});
  }
}

SequenceCompressor::SequenceCompressor() = default;
SequenceCompressor::~SequenceCompressor() { End(); }

uint32_t SequenceCompressor::handler() const { return handler_; }
const std::vector<uint8_t>& SequenceCompressor::format() const { return format_; }
EncoderLayout SequenceCompressor::layout() const { return c_ ? c_->layout : EncoderLayout::Packed; }
int64_t SequenceCompressor::owed() const { return c_ ? c_->pts - c_->received : 0; }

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
    return false;
  };
  const CompressorInfo* info = FindCompressor(choice.name);
  const CodecDescription* d = Describe(choice.name);
  if (!info || !d) {
    if (d) return fail("The " + choice.name + " compressor is not available in this build");
    std::string names;
    for (const CompressorInfo& c : Available()) names += (names.empty() ? "" : ", ") + c.name;
    return fail("Unknown compressor \"" + choice.name + "\" (choose one of: " + names + ")");
  }
  const std::string& name = d->info.name;
  const bool yuy2 = input.biCompression == kYuy2 && input.biBitCount == 16;
  const bool bgr = input.biCompression == 0 && input.biBitCount == 24;
  if (!yuy2 && !bgr) return fail("The " + name + " compressor takes 24-bit RGB or YUY2 frames only");
  const int64_t w = input.biWidth, h = input.biHeight < 0 ? -int64_t(input.biHeight) : int64_t(input.biHeight);
  const std::string size = std::to_string(input.biWidth) + "x" + std::to_string(input.biHeight);
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return fail("Unsupported frame size " + size);
  if (yuy2 && (w & 1)) return fail("YUY2 frames need an even width (got " + size + ")");
  if (rate == 0 || scale == 0) return fail("Unsupported frame rate " + std::to_string(rate) + "/" + std::to_string(scale));
  if (choice.quality < -1 || choice.quality > 10000) return fail("Quality must be 0..10000 or -1 (got " + std::to_string(choice.quality) + ")");
  if (choice.key_frame_every < 0 || choice.data_rate < 0) return fail("Key-frame interval and data rate must not be negative");
  if (choice.threads < 0) return fail("The thread count must not be negative");
  if (!choice.preset.empty()) {
    if (d->threading != Threading::Own) return fail("The " + name + " compressor has no presets");
    const auto& p = CompressorPresets();
    if (std::find(p.begin(), p.end(), choice.preset) == p.end()) {
      std::string names;
      for (const std::string& n : p) names += (names.empty() ? "" : ", ") + n;
      return fail("Unknown preset \"" + choice.preset + "\" (choose one of: " + names + ")");
    }
  }
  choice_ = choice;
  input_ = input;
  rate_ = rate;
  scale_ = scale;
  return Open(error);
}

bool SequenceCompressor::Open(std::string* error) {
  c_.reset();
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    c_.reset();
    return false;
  };
  const CompressorChoice& choice = choice_;
  const BitmapInfoHeader& input = input_;
  const CodecDescription* d = Describe(choice.name);
  const std::string& name = d->info.name;
  const bool yuy2 = input.biCompression == kYuy2;
  const int64_t w = input.biWidth, h = input.biHeight < 0 ? -int64_t(input.biHeight) : int64_t(input.biHeight);
  const std::string size = std::to_string(input.biWidth) + "x" + std::to_string(input.biHeight);

  auto c = std::make_unique<Codec>();
  c->d = d;
  c->width = int(w);
  c->height = int(h);
  c->in_stride = size_t(w) * (yuy2 ? 2 : 3);

  if (!d->encoder) {  // the frames as they come, rows padded to whole 32-bit words as bitmaps need
    c->out_stride = (c->in_stride + 3) & ~size_t(3);
    if (c->out_stride != c->in_stride) c->padded.assign(c->out_stride * size_t(h), 0);
    BitmapInfoHeader f = input;
    f.biSize = 40;
    f.biPlanes = 1;
    f.biSizeImage = uint32_t(c->out_stride * size_t(h));
    f.biClrUsed = f.biClrImportant = 0;
    format_ = BitmapInfoBytes(f);
    handler_ = d->info.handler;
    c_ = std::move(c);
    return true;
  }

  const AVCodec* codec = avcodec_find_encoder_by_name(d->encoder);
  if (!codec) return fail("The " + name + " compressor is not available in this build");
  // Pixel format: exact for the lossless codecs (YUY2 unpacked to planes, RGB in the
  // first packed or planar layout the codec takes), the description's planes otherwise.
  EncoderLayout layout = d->from_yuy2;
  if (!yuy2 && d->rgb_as_is) {
    layout = RgbLayout(codec);
    if (layout == EncoderLayout::Packed) return fail("The " + name + " compressor takes no RGB format");
  }
  const AVPixelFormat pix = PixelFormat(layout);
  const bool yuv = layout == EncoderLayout::Yuv422p || layout == EncoderLayout::Yuv420p;
  if (yuv && (w & 1)) return fail("The " + name + " compressor needs an even width (got " + size + ")");
  if (layout == EncoderLayout::Yuv420p && (h & 1))
    return fail("The " + name + " compressor needs an even height (got " + size + ")");
  c->layout = layout;

  AVCodecContext* ctx = c->ctx = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  if (!ctx || !c->frame) return fail("Out of memory starting the " + name + " compressor");
  ctx->width = int(w);
  ctx->height = int(h);
  ctx->pix_fmt = pix;
  int num = 0, den = 0;
  av_reduce(&num, &den, scale_, rate_, 1 << 30);
  ctx->time_base = AVRational{num, den};
  ctx->framerate = AVRational{den, num};
  const int machine = int(std::max(1u, std::thread::hardware_concurrency()));
  switch (d->threading) {
    case Threading::None:
      ctx->thread_count = 1;
      break;
    case Threading::FixedSlices:
      // Coded in parallel, the same bytes whatever the number of processors.
      ctx->level = 3;
      ctx->slices = d->fixed_slices;
      ctx->thread_count = std::min(d->fixed_slices, choice.threads > 0 ? choice.threads : machine);
      break;
    case Threading::Slices:
      ctx->thread_count = choice.threads;  // 0: the library's choice for this machine
      ctx->thread_type = FF_THREAD_SLICE;
      break;
    case Threading::Own:
      ctx->thread_count = choice.threads;
      break;
  }
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  // The x264 library keeps its own B-frame default (the preset's); the others code none.
  if (d->threading != Threading::Own) ctx->max_b_frames = 0;
  ctx->codec_tag = d->info.handler;
  if (choice.key_frame_every > 0) ctx->gop_size = choice.key_frame_every;
  if (yuv) {
    ctx->color_range = AVCOL_RANGE_MPEG;
    ctx->colorspace = AVCOL_SPC_BT470BG;
  }
  const VideoTraits& t = choice.traits;
  std::string x264_params;
  if (t.known) {
    if (t.sar_num > 0 && t.sar_den > 0) ctx->sample_aspect_ratio = AVRational{t.sar_num, t.sar_den};
    if (yuv) {
      ctx->color_primaries = static_cast<AVColorPrimaries>(t.primaries);
      ctx->color_trc = static_cast<AVColorTransferCharacteristic>(t.transfer);
      ctx->colorspace = static_cast<AVColorSpace>(t.matrix);
      ctx->color_range = t.limited_range ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    }
    if (d->crf) {
      // Interlaced pictures coded as fields in their order (the only place an MP4
      // can say it), and the padding rows cropped in the stream itself.
      if (t.field_order == 't' || t.field_order == 'b') x264_params = t.field_order == 't' ? "tff=1" : "bff=1";
      if (t.crop_bottom > 0 && t.crop_bottom < h)
        x264_params += (x264_params.empty() ? "" : ":") + std::string("crop-rect=0,0,0,") + std::to_string(t.crop_bottom);
    }
  }
  if (d->unofficial_yuv) ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  const bool lossy = !d->info.lossless;
  if (lossy && choice.data_rate > 0) {
    ctx->bit_rate = int64_t(choice.data_rate) * 1024 * 8;
  } else if (lossy && d->default_qscale > 0) {
    // Fixed quantiser: quality 0..10000 onto 31..1.
    const int q = choice.quality >= 0 ? 31 - (choice.quality * 30 + 5000) / 10000 : d->default_qscale;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = c->lambda = q * FF_QP2LAMBDA;
  }
  if (d->crf) {
    av_opt_set(ctx->priv_data, "preset", choice.preset.empty() ? "medium" : choice.preset.c_str(), 0);
    if (!x264_params.empty()) av_opt_set(ctx->priv_data, "x264-params", x264_params.c_str(), 0);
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
    return fail("The " + name + " compressor refuses " + size + (yuy2 ? " YUY2" : " RGB") + " frames: " +
                (log.empty() ? AvError(err) : log));
  c->frame->format = pix;
  c->frame->width = int(w);
  c->frame->height = int(h);
  if (av_frame_get_buffer(c->frame, 64) < 0) return fail("Out of memory starting the " + name + " compressor");

  BitmapInfoHeader f;
  const int extra = ctx->extradata ? ctx->extradata_size : 0;
  f.biSize = uint32_t(40 + extra);
  f.biWidth = int32_t(w);
  f.biHeight = int32_t(h);
  f.biBitCount = uint16_t(ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24);
  f.biCompression = d->info.handler;
  f.biSizeImage = uint32_t((int64_t(w) * h * f.biBitCount + 7) / 8);
  format_ = BitmapInfoBytes(f);
  if (extra > 0) format_.insert(format_.end(), ctx->extradata, ctx->extradata + extra);
  handler_ = d->info.handler;
  c_ = std::move(c);
  return true;
}

bool SequenceCompressor::Restart(std::string* error) {
  if (!c_) {
    if (error) *error = "No compression was started";
    return false;
  }
  if (!c_->ctx) {  // uncompressed: nothing is carried from frame to frame
    c_->drained = false;
    return true;
  }
  return Open(error);
}

bool SequenceCompressor::Picture(EncoderPicture* picture, std::string* error) {
  if (!c_ || !c_->ctx || c_->drained) {
    if (error) *error = c_ && c_->drained ? "The compression was ended" : "No compression was started";
    return false;
  }
  Codec& c = *c_;
  if (const int err = av_frame_make_writable(c.frame); err < 0) {
    if (error) *error = "The " + c.name() + " compressor failed: " + AvError(err);
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    picture->plane[p] = c.frame->data[p];
    picture->stride[p] = c.frame->linesize[p];
  }
  return true;
}

bool SequenceCompressor::Send(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  if (!c_) return fail("No compression was started");
  Codec& c = *c_;
  if (c.drained) return fail("The compression was ended");
  if (!c.ctx) {
    if (!frame) return fail("No frame to compress");
    const uint8_t* data = frame;
    if (!c.padded.empty()) {
      for (int r = 0; r < c.height; ++r)
        std::memcpy(c.padded.data() + c.out_stride * size_t(r), frame + c.in_stride * size_t(r), c.in_stride);
      data = c.padded.data();
    }
    const int64_t n = c.pts++;
    c.received++;
    out->push_back({data, uint32_t(c.out_stride * size_t(c.height)), n, n, true});
    return true;
  }
  std::string log;
  g_log_capture = &log;
  c.frame->pts = c.pts++;
  c.frame->pict_type = AV_PICTURE_TYPE_NONE;
  if (c.lambda >= 0) c.frame->quality = c.lambda;
  int err = avcodec_send_frame(c.ctx, c.frame);
  if (err >= 0) err = c.Receive(out);
  g_log_capture = nullptr;
  if (err < 0) return fail("The " + c.name() + " compressor failed: " + (log.empty() ? AvError(err) : log));
  return true;
}

bool SequenceCompressor::Drain(std::vector<EncodedPacket>* out, std::string* error) {
  if (!c_) {
    if (error) *error = "No compression was started";
    return false;
  }
  Codec& c = *c_;
  if (c.drained) return true;
  c.drained = true;
  if (!c.ctx) return true;
  std::string log;
  g_log_capture = &log;
  int err = avcodec_send_frame(c.ctx, nullptr);
  if (err >= 0) err = c.Receive(out);
  g_log_capture = nullptr;
  if (err < 0) {
    if (error) *error = "The " + c.name() + " compressor failed: " + (log.empty() ? AvError(err) : log);
    return false;
  }
  return true;
}

}  // namespace tessaly
