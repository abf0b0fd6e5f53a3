// AVI output of a Save AVI run: the compressor chosen once per run, numbered files
// "%s.%02d.avi" split after 2,073,600,000 bytes of frame data, every output frame
// compressed and written as one sample (packets in decode order), on a compression
// thread that follows the worker.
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

struct Engine;

using AviFileSummary = EncodedFileSummary;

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

struct AviWriter {
  AviPacketWriter writer;
  VideoEncoder compressor;
  CompressorChoice choice;
  std::unique_ptr<EncodePipeline> pipeline;
  bool compressing = false;  // sequence compression started for this run
  bool reached = false;      // a frame reached the output in this run
  // Compress on a thread of its own (false: on the worker, frame by frame).
  bool pipelined = true;
  // Bytes of frame data after which a file is closed and the next one opened.
  int64_t split_bytes = 2073600000;
  // A file is also closed before its chunk headers and index could take it past this
  // size with the frames still to come (only many small frames come near it).
  int64_t max_file_bytes = kAviMaxFileSize;
  std::vector<AviFileSummary> files;  // this run's files, in order
  // The output base name: the files are "%s.%02d.avi" of it.
  std::string output_base;
  // Of the last run: seconds the compression side worked and the worker waited for it.
  double compress_seconds = 0, wait_seconds = 0;
};

// Before the frame is converted, when a new file is due. n = 0 chooses the
// compressor (through the window services), starts the compression and creates the
// first file; later files are opened by the compression side. Ends the run (EndRun
// unwinds) when the choice is cancelled or the compression or file cannot start.
void OpenAviFile(Engine& e, int n);
// One completed output frame (ResizedFrame). Ends the run (EndRun unwinds) when the
// compression side has failed.
void WriteAviFrame(Engine& e, const uint8_t* frame);
// After each decoded frame: the split rule (the current file is closed when full and
// the next frame goes to a new one). Ends the run (EndRun unwinds) when that failed.
void AviSplitPoint(Engine& e);
// The end of the AVI output: every frame handed over written, the file closed, the
// compression thread ended; false, with the message shown, when that failed.
bool CloseAvi(Engine& e);
// The end of a run (EndRun, however the run ends): what is still open is closed and
// the compression ended, once.
void FinishAviOutput(Engine& e);

// The stream header's rate: the sequence frame rate (single precision) x 1000, or x
// 800 under "Forced FILM", truncated.
uint32_t AviRate(float frame_rate, int field_operation);

}  // namespace tessaly
