// The coding of 16-bit stereo PCM into packets, shared by the container file and
// the audio files of platform/ (the codec library's types stay opaque here).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio_encoder.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace tessaly {

class PcmEncoder {
 public:
  PcmEncoder() = default;
  ~PcmEncoder();
  PcmEncoder(const PcmEncoder&) = delete;
  PcmEncoder& operator=(const PcmEncoder&) = delete;

  // Opens the encoder for stereo at `rate`; `global_header` when the file keeps the
  // codec's private data apart from the packets (Matroska, MP4).
  bool Open(EncodedAudio a, int rate, bool global_header, std::string* error);
  AVCodecContext* context() const { return ctx_; }
  // Little-endian 16-bit stereo samples. Whole frames are coded, the rest is kept
  // for the next call; `last` codes the rest too and drains the encoder. Every
  // packet goes to `put` with its time stamps in samples from the first sample
  // (the codec's priming before 0).
  using PacketSink = std::function<bool(AVPacket*)>;
  bool Feed(const uint8_t* pcm, int64_t bytes, bool last, const PacketSink& put, std::string* error);
  int64_t samples() const { return samples_; }

 private:
  bool Send(const uint8_t* pcm, int n, std::string* error);
  bool Drain(const PacketSink& put, std::string* error);

  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<uint8_t> carry_;
  int64_t samples_ = 0;
  bool flushed_ = false;
};

}  // namespace tessaly
