// The output sink over the compressors and the codec libraries: Save AVI's
// numbered AVI files or its one Matroska/MP4 file with the run's audio and
// subtitle tracks, and audio coded beside them. The front ends that save (the
// command line, the desktop program, their sessions) link this library and make
// it every engine's sink (UseCodecOutput).
#pragma once
#include "output/avi_writer.h"
#include "output/container_writer.h"
#include "output/output_sink.h"

namespace tessaly {

class CodecOutput final : public OutputSink {
 public:
  AviEncoder avi;
  ContainerOutput container;

  void BeginRun(Engine& e) override;
  void Open(Engine& e, int n) override;
  void Frame(Engine& e, const uint8_t* frame) override;
  void SplitPoint(Engine& e) override;
  bool Close(Engine& e) override;
  void Finish(Engine& e) override;
  bool HasContainer() const override { return container.file != nullptr; }
  int AddAudioTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms, int sample_rate,
                    int stream_track) override;
  void WriteAudio(int track, const uint8_t* p, int64_t n) override;
  void WriteSubtitle(int track, const uint8_t* data, int64_t size, int64_t start_ms, int64_t duration_ms) override;
  std::string EncodeRefusal(EncodedAudio a, int sample_rate, bool into_mp4) const override;
  bool EncodeWavFile(const std::string& wav, int64_t offset, int64_t bytes, int sample_rate, EncodedAudio a,
                     const std::string& out, const std::vector<FileIdentity>& sources, std::string* error) override;
};

// Every Engine made from now on saves through a CodecOutput of its own.
void UseCodecOutput();
// The engine's sink when it is a CodecOutput, else nullptr.
CodecOutput* CodecOutputOf(Engine& e);

}  // namespace tessaly
