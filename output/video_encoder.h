// A compressor fed with output frames: the writer's frames converted to the
// compressor's planes (output/convert/encoder_input.h), compressed into packets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/compressor.h"

namespace tessaly {

class VideoEncoder {
 public:
  // As SequenceCompressor::Start.
  bool Start(const CompressorChoice& choice, const BitmapInfoHeader& input, uint32_t rate, uint32_t scale,
             std::string* error);
  // One frame in the input format; appends the packets that came out, in decode order.
  bool Encode(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error);
  void ForceKeyFrame() { compressor_.ForceKeyFrame(); }
  void End() { compressor_.End(); }
  uint32_t handler() const { return compressor_.handler(); }
  const std::vector<uint8_t>& format() const { return compressor_.format(); }

 private:
  SequenceCompressor compressor_;
  bool yuy2_ = false, bottom_up_ = true;
  int width_ = 0, height_ = 0;
};

}  // namespace tessaly
