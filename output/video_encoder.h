// A compressor fed with output frames: the writer's frames converted to the
// compressor's planes (output/convert/encoder_input.h), compressed into packets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/compressor.h"

namespace tessaly {

// What the compression side of a run needs from an encoder (a test puts its own in).
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // One frame in the input format; appends the packets that came out, in decode order.
  virtual bool Encode(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error) = 0;
  // Appends every owed packet; the sequence is over.
  virtual bool Drain(std::vector<EncodedPacket>* out, std::string* error) = 0;
  // A new sequence after Drain: from a key frame, decodable on its own.
  virtual bool Restart(std::string* error) = 0;
  virtual int64_t owed() const = 0;
  virtual const std::vector<uint8_t>& format() const = 0;
};

class VideoEncoder : public FrameEncoder {
 public:
  // As SequenceCompressor::Start.
  bool Start(const CompressorChoice& choice, const BitmapInfoHeader& input, uint32_t rate, uint32_t scale,
             std::string* error);
  bool Encode(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error) override;
  bool Drain(std::vector<EncodedPacket>* out, std::string* error) override { return compressor_.Drain(out, error); }
  bool Restart(std::string* error) override { return compressor_.Restart(error); }
  int64_t owed() const override { return compressor_.owed(); }
  const std::vector<uint8_t>& format() const override { return compressor_.format(); }
  void End() { compressor_.End(); }
  uint32_t handler() const { return compressor_.handler(); }

 private:
  SequenceCompressor compressor_;
  bool yuy2_ = false, bottom_up_ = true;
  int width_ = 0, height_ = 0;
};

}  // namespace tessaly
