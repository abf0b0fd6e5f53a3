// Matroska and MP4 files holding a video stream of compressed packets and the
// run's audio tracks, on the system's container library (which stays inside
// container_file.cpp). One file, not split.
//
// Audio tracks can be added while the header is still open: it is written once
// the video has run for header_seconds (or at Close), so that the tracks a source
// starts in its first seconds are declared. Until then packets wait in memory.
// Matroska is written cluster by cluster, so that a file cut short stays readable
// up to its last complete block. Every call is safe from any thread (the worker
// hands audio, the compression thread video).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/video_traits.h"

namespace tessaly {

enum class ContainerKind { Matroska, Mp4 };
// Audio of a track: AC-3 or MPEG audio as it is (a byte stream cut into frames
// here), or 16-bit stereo little-endian PCM kept as PCM or coded to FLAC, AAC,
// Opus or MP3.
enum class ContainerAudio { Ac3, Mpa, Pcm, Flac, Aac, Opus, Mp3 };

const char* ContainerExtension(ContainerKind kind);  // ".mkv", ".mp4"
// Empty when the container takes video of this stream format (the compressor's
// BITMAPINFOHEADER FourCC; 0 and "DIB " uncompressed), else the message. The
// messages name no front end's choices: each front end says how to choose otherwise.
std::string ContainerVideoRefusal(ContainerKind kind, uint32_t fourcc);
// Empty when the container takes this audio, else the message.
std::string ContainerAudioRefusal(ContainerKind kind, ContainerAudio audio);

class ContainerFile {
 public:
  ContainerFile();
  ~ContainerFile();  // closes (finishing the file) if still open
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;

  // Seconds of video after which the header is written (tests lower it).
  double header_seconds = 2.0;
  // What the file says of the video's pictures (set before Create). A non-zero
  // crop_bottom hides those rows: H.264 has them cropped in its own stream (the
  // compressor was given the same traits), other codecs by Matroska's crop
  // (PixelCropBottom); the aspect is then that of the rows shown.
  VideoTraits video_traits{};

  // Creates (replacing, locked) the file. `format` is the compressor's stream
  // format: the 40-byte bitmap header followed by its codec private data; the
  // frame rate is rate / scale. `sources` are refused as outputs.
  bool Create(const std::string& path, ContainerKind kind, const std::vector<uint8_t>& format, uint32_t rate,
              uint32_t scale, const std::vector<FileIdentity>& sources, std::string* error);
  // A new audio track (before Create too); its first sample plays start_ms after
  // the first video frame (negative: before it). `sample_rate` for PCM and FLAC
  // (AC-3 and MPEG audio say their own). Returns the track, or -1 with *error
  // when the header has already been written or the container refuses it.
  int AddAudioTrack(ContainerAudio audio, const std::string& title, int64_t start_ms, int sample_rate,
                    std::string* error);
  // The track's language, an ISO 639-2 code ("eng", "deu"); anything that is not
  // three letters is left out. Until the header is written. The video and the
  // first audio track in the file are the default tracks, the others not.
  void SetTrackLanguage(int track, const std::string& language);
  // A subtitle track of DVD subpicture units (Matroska's VobSub, MP4's subpicture stream):
  // `codec_private` is the VobSub index header (size and palette). Before the header
  // is written, like an audio track; -1 with *error when it cannot be added.
  int AddSubtitleTrack(const std::string& codec_private, const std::string& title, const std::string& language,
                       bool forced, std::string* error);
  // One subpicture unit shown from start_ms (after the first frame) for duration_ms.
  bool WriteSubtitle(int track, const uint8_t* data, int64_t size, int64_t start_ms, int64_t duration_ms,
                     std::string* error);
  // The chapters: start times after the first frame and titles, written with the
  // file's end (Matroska; MP4 takes none then, and says so among the warnings).
  void SetChapters(const std::vector<std::pair<int64_t, std::string>>& chapters);
  // No track is added after this (the run's own video has passed header_seconds),
  // whether or not the compression side has written the header yet: which tracks
  // a file holds does not depend on how far the compressor lags.
  void CloseTrackList();
  // The frames the run expects to write in all (0: unknown). MP4 then keeps room
  // for its index before the frames and writes it there at Close; when the
  // frames outgrow that room, or the count is unknown, the finished file is
  // moved behind its index instead (a second pass over the frames).
  void SetExpectedFrames(int64_t frames);
  // Bytes of a track: the elementary stream (AC-3, MPEG audio) or PCM samples.
  bool WriteAudio(int track, const uint8_t* data, int64_t size, std::string* error);
  // One video packet in decode order; pts and dts count frames from the first.
  bool WriteVideo(const uint8_t* data, uint32_t size, int64_t pts, int64_t dts, bool key, std::string* error);
  // Writes what is owed (header, waiting packets, the index) and closes. False with
  // a message when anything could not be written; what was complete stays readable.
  bool Close(std::string* error);
  bool IsOpen() const;
  int64_t video_frames() const;
  int64_t video_bytes() const;  // frame data written
  // Warnings gathered (a track that began too late, started after the video's end).
  std::vector<std::string> TakeWarnings();

 private:
  struct State;  // the container library's state
  mutable std::mutex mutex_;
  std::unique_ptr<State> s_;
};

}  // namespace tessaly
