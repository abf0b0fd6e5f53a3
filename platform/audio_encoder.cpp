/*
 * Codes 16-bit stereo PCM with libavcodec, and wraps the packets into an audio file with
 * libavformat. PcmEncoder must be opened first; Feed then collects bytes in carry_, cuts them into
 * frames for Send, and calls Drain after each one to pass finished packets to the caller's sink. A
 * last Feed flushes the encoder, after which further calls do nothing. EncodeWavFile drives this
 * from a WAV file, its sink being the container's muxer writing through a file descriptor.
 */
#include "platform/audio_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "platform/av_io.h"
#include "platform/pcm_encoder.h"

namespace tessaly {

namespace {

// av_strerror fills in a generic text even for a code it does not know, so the result is usable
// either way.
std::string AvText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// The encoder this build has for a choice (Opus and MP3 through their libraries).
const AVCodec* FindEncoder(EncodedAudio a) {
  // Looked up by name, so the choice does not depend on which encoder the library prefers for a
  // codec. The result is null when the library was built without it.
  switch (a) {
    case EncodedAudio::Aac: return avcodec_find_encoder_by_name("aac");
    case EncodedAudio::Opus: return avcodec_find_encoder_by_name("libopus");
    case EncodedAudio::Mp3: return avcodec_find_encoder_by_name("libmp3lame");
    case EncodedAudio::Flac: return avcodec_find_encoder_by_name("flac");
  }
  return nullptr;
}

// Stereo bit rates that keep the decoded track close to the PCM (FLAC is exact).
int64_t BitRate(EncodedAudio a) {
  switch (a) {
    case EncodedAudio::Aac: return 256000;
    case EncodedAudio::Opus: return 192000;
    case EncodedAudio::Mp3: return 256000;
    case EncodedAudio::Flac: return 0;
  }
  return 0;
}

// The first of the sample formats we fill that the encoder takes.
AVSampleFormat SampleFormat(const AVCodec* c) {
  static const AVSampleFormat kOurs[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT};
  // The outer loop runs over our list, so our order decides and not the encoder's: one that lists
  // FLTP before S16P still gets S16P, which needs no conversion to float.
  for (AVSampleFormat want : kOurs)
    for (const AVSampleFormat* f = c->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == want) return want;
  return AV_SAMPLE_FMT_NONE;
}

bool TakesRate(const AVCodec* c, int rate) {
  // A null list means that the encoder states no limit; otherwise the list ends with 0.
  if (!c->supported_samplerates) return true;
  for (const int* r = c->supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

}  // namespace

std::string EncodedAudioRefusal(EncodedAudio a, int sample_rate) {
  const AVCodec* c = FindEncoder(a);
  const std::string name = a == EncodedAudio::Aac ? "AAC" : a == EncodedAudio::Opus ? "Opus" : a == EncodedAudio::Mp3 ? "MP3" : "FLAC";
  // Must come first, since the checks below read through the pointer.
  if (!c) return "this build's codec library has no " + name + " encoder";
  if (SampleFormat(c) == AV_SAMPLE_FMT_NONE) return "the " + name + " encoder takes none of our sample formats";
  if (!TakesRate(c, sample_rate))
    return "the " + name + " encoder takes no " + (sample_rate == 44100 ? std::string("44.1 kHz (SRC_Precision 0: 48 kHz)") : std::to_string(sample_rate) + " Hz") + " audio";
  return {};
}

PcmEncoder::~PcmEncoder() {
  // Both calls accept a null pointer, so an encoder that was never opened can be destroyed too.
  avcodec_free_context(&ctx_);
  av_packet_free(&pkt_);
}

bool PcmEncoder::Open(EncodedAudio a, int rate, bool global_header, std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    // Leaves ctx_ null after a failure, which Feed takes as not open.
    avcodec_free_context(&ctx_);
    return false;
  };
  if (std::string refused = EncodedAudioRefusal(a, rate); !refused.empty()) return fail(refused);
  const AVCodec* codec = FindEncoder(a);
  ctx_ = avcodec_alloc_context3(codec);
  pkt_ = pkt_ ? pkt_ : av_packet_alloc();
  if (!ctx_ || !pkt_) return fail("out of memory");
  ctx_->sample_fmt = SampleFormat(codec);
  ctx_->sample_rate = rate;
  av_channel_layout_default(&ctx_->ch_layout, 2);
  // One tick is one sample, so the pts that Send sets is simply a sample count.
  ctx_->time_base = AVRational{1, rate};
  ctx_->bit_rate = BitRate(a);
  ctx_->flags |= AV_CODEC_FLAG_BITEXACT;
  // Containers that keep the codec's setup data in their own header need it in the context instead
  // of in the packets.
  if (global_header) ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int r = avcodec_open2(ctx_, codec, nullptr);
  if (r < 0) return fail(std::string(EncodedAudioName(a)) + ": " + AvText(r));
  carry_.clear();
  samples_ = 0;
  flushed_ = false;
  return true;
}

// Sends n stereo samples (4 bytes each, left and right interleaved) as one frame, converted to the
// encoder's sample format. samples_ advances by n even when sending fails.
bool PcmEncoder::Send(const uint8_t* pcm, int n, std::string* error) {
  AVFrame* f = av_frame_alloc();
  if (!f) return (error && (*error = "out of memory", true)), false;
  f->format = ctx_->sample_fmt;
  f->sample_rate = ctx_->sample_rate;
  av_channel_layout_default(&f->ch_layout, 2);
  f->nb_samples = n;
  f->pts = samples_;
  // Sizes the planes from the format, sample count and channel layout, which therefore have to be
  // set before this call.
  bool ok = av_frame_get_buffer(f, 0) >= 0;
  if (ok) {
    const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
    switch (ctx_->sample_fmt) {
      case AV_SAMPLE_FMT_S16: std::memcpy(f->data[0], pcm, static_cast<size_t>(n) * 4); break;
      case AV_SAMPLE_FMT_S16P:
        for (int i = 0; i < n; ++i) {
          reinterpret_cast<int16_t*>(f->data[0])[i] = s[2 * i];
          reinterpret_cast<int16_t*>(f->data[1])[i] = s[2 * i + 1];
        }
        break;
      case AV_SAMPLE_FMT_FLTP:
        for (int i = 0; i < n; ++i) {
          // Maps the 16-bit range to -1.0 up to just below 1.0: -32768 becomes -1.0 and 16384
          // becomes 0.5.
          reinterpret_cast<float*>(f->data[0])[i] = s[2 * i] / 32768.0f;
          reinterpret_cast<float*>(f->data[1])[i] = s[2 * i + 1] / 32768.0f;
        }
        break;
      default:  // FLT
        for (int i = 0; i < 2 * n; ++i) reinterpret_cast<float*>(f->data[0])[i] = s[i] / 32768.0f;
        break;
    }
    const int r = avcodec_send_frame(ctx_, f);
    if (r < 0 && error) *error = std::string(ctx_->codec->name) + ": " + AvText(r);
    ok = r >= 0;
  } else if (error) {
    *error = "out of memory";
  }
  // The encoder holds its own reference to the data by now, so the frame can go whether or not
  // sending worked.
  av_frame_free(&f);
  samples_ += n;
  return ok;
}

bool PcmEncoder::Drain(const PacketSink& put, std::string* error) {
  for (;;) {
    const int r = avcodec_receive_packet(ctx_, pkt_);
    // EAGAIN means that the encoder wants more input, EOF that it is fully flushed; both end the
    // loop as success.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      if (error) *error = std::string(ctx_->codec->name) + ": " + AvText(r);
      return false;
    }
    const bool ok = put(pkt_);
    // Released before the result is looked at, so a refusing sink leaves no packet data behind.
    // The sink supplies its own error text.
    av_packet_unref(pkt_);
    if (!ok) return false;
  }
}

// Input may arrive in pieces of any size. With a frame size of 1024 (4096 bytes), 10000 bytes make
// two frames and leave 1808 bytes, 452 samples, in carry_ for the next call.
bool PcmEncoder::Feed(const uint8_t* pcm, int64_t bytes, bool last, const PacketSink& put, std::string* error) {
  if (!ctx_ || flushed_) return true;
  if (bytes > 0) carry_.insert(carry_.end(), pcm, pcm + bytes);
  const bool variable = ctx_->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
  // A frame size of 0 means that the codec sets none, so blocks of 4096 samples are used.
  const int per = ctx_->frame_size > 0 ? ctx_->frame_size : 4096;
  size_t at = 0;
  while (carry_.size() - at >= size_t(per) * 4 || (last && carry_.size() - at >= 4)) {
    int n = static_cast<int>(std::min<size_t>(size_t(per), (carry_.size() - at) / 4));
    // The last frame of a fixed-size codec is filled up with silence.
    if (n < per && !variable && ctx_->frame_size > 0) {
      carry_.resize(at + size_t(per) * 4, 0);
      const int real = n;
      if (!Send(carry_.data() + at, per, error)) return false;
      // Send counted the silence as well; taking it off leaves samples_ at the real number. With
      // 452 samples left of 1024, 572 are subtracted.
      samples_ -= per - real;
      n = per;
    } else if (!Send(carry_.data() + at, n, error)) {
      return false;
    }
    at += size_t(n) * 4;
    if (!Drain(put, error)) return false;
  }
  // Erased once after the loop instead of per frame, which would move the remaining bytes each
  // time.
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(std::min(at, carry_.size())));
  if (last) {
    flushed_ = true;
    // A null frame starts the flush, and Drain then collects the packets the encoder was still
    // holding back.
    avcodec_send_frame(ctx_, nullptr);
    return Drain(put, error);
  }
  return true;
}

bool EncodeWavFile(const std::string& wav, int64_t offset, int64_t bytes, int sample_rate, EncodedAudio a,
                   const std::string& out, const std::vector<FileIdentity>& sources, std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = "Cannot write " + out + ": " + m;
    return false;
  };
  // Opened before the output, so an unreadable WAV file leaves an existing output untouched.
  std::FILE* in = std::fopen(wav.c_str(), "rb");
  if (!in) return fail(std::string("cannot read ") + wav + ": " + std::strerror(errno));
  std::string open_error;
  const int fd = OpenOutputFd(out, sources, &open_error);
  if (fd < 0) {
    std::fclose(in);
    // Passed on as it is, without the prefix that fail adds.
    if (error) *error = open_error;
    return false;
  }
  const char* format = a == EncodedAudio::Aac ? "ipod" : a == EncodedAudio::Opus ? "ogg" : a == EncodedAudio::Mp3 ? "mp3" : "flac";
  AVFormatContext* fmt = nullptr;
  PcmEncoder enc;
  std::string message;
  bool ok = avformat_alloc_output_context2(&fmt, nullptr, format, nullptr) >= 0 && fmt;
  if (!ok) message = std::string("the container library has no ") + format + " writer";
  AVStream* st = nullptr;
  AVIOContext* pb = nullptr;
  int fd_copy = fd;
  // Opened after the container context, because the container's flags decide whether a global
  // header is needed.
  if (ok) ok = enc.Open(a, sample_rate, (fmt->oformat->flags & AVFMT_GLOBALHEADER) != 0, &message);
  if (ok) {
    fmt->flags |= AVFMT_FLAG_BITEXACT | AVFMT_FLAG_CUSTOM_IO;
    st = avformat_new_stream(fmt, nullptr);
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(1 << 16));
    // The callbacks get the address of fd_copy, which therefore has to outlive pb.
    pb = buffer ? avio_alloc_context(buffer, 1 << 16, 1, &fd_copy, nullptr, AvioWriteFd, AvioSeekFd) : nullptr;
    if (!pb) av_free(buffer);
    // Copied only after the encoder is open, when its setup data exists.
    ok = st && pb && avcodec_parameters_from_context(st->codecpar, enc.context()) >= 0;
    if (!ok) message = "out of memory";
  }
  if (ok) {
    fmt->pb = pb;
    st->time_base = AVRational{1, sample_rate};
    AVDictionary* options = nullptr;
    if (a == EncodedAudio::Aac) {
      // The index before the samples; the muxer reads the file back by its name for it.
      fmt->url = av_strdup(out.c_str());
      av_dict_set(&options, "movflags", "+faststart", 0);
    }
    const int r = avformat_write_header(fmt, &options);
    // Frees the entries that the muxer did not consume.
    av_dict_free(&options);
    ok = r >= 0;
    if (!ok) message = AvText(r);
  }
  auto put = [&](AVPacket* p) {
    p->stream_index = st->index;
    // Writing the header may have changed the stream's time base, so packet times are converted
    // from samples to whatever it is now.
    av_packet_rescale_ts(p, AVRational{1, sample_rate}, st->time_base);
    const int r = av_interleaved_write_frame(fmt, p);
    if (r < 0) message = AvText(r);
    return r >= 0;
  };
  if (ok && std::fseek(in, static_cast<long>(offset), SEEK_SET) != 0) ok = false, message = "cannot read " + wav;
  std::vector<uint8_t> chunk(1 << 16);
  // Rounded down to whole stereo samples: 10 bytes become 8.
  int64_t left = bytes / 4 * 4;
  while (ok && left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    const size_t got = std::fread(chunk.data(), 1, want, in);
    if (got == 0) break;  // a shorter file: what it has
    left -= static_cast<int64_t>(got);
    ok = enc.Feed(chunk.data(), static_cast<int64_t>(got), false, put, &message);
  }
  // Runs after a short file too, so the samples in carry_ and the packets inside the encoder still
  // come out.
  if (ok) ok = enc.Feed(nullptr, 0, true, put, &message);
  if (ok) {
    const int r = av_write_trailer(fmt);
    ok = r >= 0;
    if (!ok) message = AvText(r);
  }
  if (pb) {
    avio_flush(pb);
    // Catches write errors that surface only once the buffer is flushed.
    if (ok && pb->error < 0) ok = false, message = AvText(pb->error);
    // Freed through pb, because the library may have replaced the buffer that was allocated above.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
  if (fmt) {
    fmt->pb = nullptr;
    avformat_free_context(fmt);
  }
  std::fclose(in);
  // The descriptor is closed in every case, but its error counts only when nothing failed earlier,
  // so the first message survives.
  if (::close(fd) != 0 && ok) ok = false, message = std::strerror(errno);
  return ok || fail(message);
}

}  // namespace tessaly
