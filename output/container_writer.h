// Save AVI into one Matroska or MP4 file instead of numbered AVI files: the
// compressed video packets of the run (with their time stamps) and its audio
// tracks, each starting at its delay. CodecOutput's container side.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/encode_pipeline.h"
#include "platform/audio_encoder.h"
#include "platform/container_file.h"

namespace tessaly {

struct Engine;

// The video side: the compression pipeline's packets into the run's file.
class ContainerPacketWriter : public PacketFileWriter {
 public:
  ContainerFile* file = nullptr;
  ContainerKind kind = ContainerKind::Matroska;
  uint32_t rate = 0, scale = 1000;
  std::vector<FileIdentity> sources;
  VideoTraits traits;
  bool Create(const std::string& path, const std::vector<uint8_t>& format, std::string* error) override {
    this->path = path;
    file->video_traits = traits;
    return file->Create(path, kind, format, rate, scale, sources, error);
  }
  bool Write(const EncodedPacket& p, int64_t* bytes, std::string* error) override {
    if (!file->WriteVideo(p.data, p.size, p.pts, p.dts, p.key, error)) return false;
    *bytes = p.size;
    return true;
  }
  bool Close(std::string* error) override { return file->Close(error); }
  bool IsOpen() const override { return file && file->IsOpen(); }
  int64_t closed_size() const override { return file ? file->video_bytes() : 0; }
  // Read back from the file: the video blocks wholly in it (Matroska), nothing when
  // an MP4 file lacks its index.
  bool held(int64_t* frames, int64_t* bytes) const override;

 private:
  std::string path;
};

struct ContainerTrackSummary {
  std::string title;   // "AC3 T01 3_2ch 448Kbps"
  std::string format;  // ac3, mpa, pcm, flac
  int32_t delay_ms = 0;
};

// Made at every run start from Output_Container and Container_Audio of the
// settings and the AVI output base; the file is the run's own.
struct ContainerOutput {
  bool enabled = false;
  ContainerKind kind = ContainerKind::Matroska;
  std::string name;                               // BASE.mkv or BASE.mp4
  std::unique_ptr<ContainerFile> file;
  ContainerPacketWriter writer;
  std::vector<ContainerTrackSummary> tracks;  // the audio tracks of the last run
  int64_t frames = 0;                          // output frames handed on by the run
  int64_t frames_expected = 0;                 // from the range read at two seconds; -1 unknown
};

// The language of the source's audio track (AC-3 or MPEG audio track number, from
// 0), as an ISO 639-2 code, or "" when the source names none.
std::string TrackLanguage(const Engine& e, ContainerAudio audio, int track);
// Each output frame the run hands to the compressor: once they make the file's
// header_seconds, no further track is taken (the header is then due).
void CountContainerFrame(Engine& e, ContainerOutput& c);
// The run's file as the pipeline's writer (from CodecOutput::Open).
PacketFileWriter& ContainerWriterFor(Engine& e, ContainerOutput& c, uint32_t rate, uint32_t scale);
// After the run: the warnings the file gathered, said.
void ReportContainerWarnings(Engine& e, ContainerOutput& c);
// When the run's Matroska file is begun: a VobSub track per kept stream (MP4 takes
// none: the pair is then written beside it).
void AddContainerSubtitleTracks(Engine& e, ContainerOutput& c);
// Before the run's file is closed: its chapters ("Chapter 01", ...) at the frames
// the run found.
void SetContainerChapters(Engine& e, ContainerOutput& c);

}  // namespace tessaly
