// AVI output of a Save AVI run: the compressor chosen once per run, numbered files
// "%s.%02d.avi" split after 2,073,600,000 bytes of frame data, every output frame
// compressed and written as one sample (packets in decode order), on a compression
// thread that follows the worker. CodecOutput's video side (output/codec_output.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/encode_pipeline.h"
#include "output/video_encoder.h"
#include "platform/avi_file.h"
#include "platform/file.h"

namespace tessaly {

// The AVI files of a run as a packet writer.
class AviPacketWriter : public PacketFileWriter {
 public:
  AviStreamInfo stream;
  AviFile file;
  std::vector<FileIdentity> sources;  // a file that is one of them is refused
  bool Create(const std::string& path, const std::vector<uint8_t>& format, std::string* error) override {
    if (std::string refused = CheckNotSource(path, sources); !refused.empty()) {
      if (error) *error = refused;
      return false;
    }
    return file.Create(path, stream, format, error);
  }
  bool Write(const EncodedPacket& p, int64_t* bytes, std::string* error) override {
    return file.WriteSample(p.data, p.size, p.key, bytes, error);
  }
  bool Close(std::string* error) override { return file.Close(error); }
  bool IsOpen() const override { return file.IsOpen(); }
  int64_t closed_size() const override { return file.closed_size(); }
  // Close keeps the samples that reached the disk whole.
  bool held(int64_t* frames, int64_t* bytes) const override {
    *frames = file.frames();
    *bytes = file.frame_bytes();
    return true;
  }
};

// The compression of a run's frames: the compressor of its choice, the pipeline
// that hands the packets to the AVI (or container) files. CodecOutput's.
struct AviEncoder {
  AviPacketWriter writer;
  VideoEncoder compressor;
  CompressorChoice choice;
  std::unique_ptr<EncodePipeline> pipeline;
  bool compressing = false;  // sequence compression started for this run
};

// The stream header's rate: the sequence frame rate (single precision) x 1000, or x
// 800 under "Forced FILM", truncated.
uint32_t AviRate(float frame_rate, int field_operation);

}  // namespace tessaly
