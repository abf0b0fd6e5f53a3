// What the engine hands the files of a Save AVI run (numbered AVI files, or one
// Matroska or MP4 file with its audio and subtitle tracks) and the coded audio
// written beside them. The compressors and the codec libraries stay behind this
// interface, in their own library (output/codec_output.h): a front end that saves
// installs it (SetOutputSinkFactory); without it a Save AVI run fails with a
// message, and a run asked to code audio is refused before it writes anything.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_encoder.h"
#include "platform/avi_file.h"
#include "platform/container_file.h"
#include "platform/file.h"

namespace tessaly {

struct Engine;
struct Settings;

// One output file of a run and the frames it holds.
struct EncodedFileSummary {
  std::string name;
  int64_t frames = 0;
  int64_t bytes = 0;  // frame data
};
using AviFileSummary = EncodedFileSummary;

// What the engine and the front ends know of a run's Save AVI output; the
// compression itself is the sink's.
struct AviOutput {
  bool reached = false;  // a frame reached the output in this run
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

class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // At every run start, the run's settings taken: a fresh container file when the
  // run writes one.
  virtual void BeginRun(Engine& e) = 0;

  // The video frames. Open before the frame is converted, when a new file is due
  // (n = 0 chooses the compressor through the window services and creates the first
  // file); Frame for each completed output frame (ResizedFrame); SplitPoint after
  // each decoded frame. Each ends the run (EndRun unwinds) on a cancelled choice or
  // a failure. The sink keeps FrameOutputState's file figures (Open is called again
  // while new_file is set). Close writes out every frame handed over and closes the
  // file (false, the message shown, when that failed); Finish, at the end of any
  // run, closes what is still open and ends the compression, once.
  virtual void Open(Engine& e, int n) = 0;
  virtual void Frame(Engine& e, const uint8_t* frame) = 0;
  virtual void SplitPoint(Engine& e) = 0;
  virtual bool Close(Engine& e) = 0;
  virtual void Finish(Engine& e) = 0;

  // The run's container file and its tracks. AddAudioTrack names the track after its
  // file `name` and returns it, or -1 when the file refuses it (said as a warning).
  // A write failure is the file's: the video side meets it and ends the run.
  virtual bool HasContainer() const = 0;
  virtual int AddAudioTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms,
                            int sample_rate, int stream_track) = 0;
  virtual void WriteAudio(int track, const uint8_t* p, int64_t n) = 0;
  virtual void WriteSubtitle(int track, const uint8_t* data, int64_t size, int64_t start_ms, int64_t duration_ms) = 0;

  // Coded audio: empty when 16-bit stereo at `sample_rate` can be coded into `a`
  // (and, `into_mp4`, an MP4 file takes it), else the message; and a WAV file's PCM
  // coded into its own file beside (as platform/audio_encoder.h's EncodeWavFile).
  virtual std::string EncodeRefusal(EncodedAudio a, int sample_rate, bool into_mp4) const = 0;
  virtual bool EncodeWavFile(const std::string& wav, int64_t offset, int64_t bytes, int sample_rate, EncodedAudio a,
                             const std::string& out, const std::vector<FileIdentity>& sources,
                             std::string* error) = 0;
};

// Makes the sink of every Engine made after it (nullptr: none).
using OutputSinkFactory = std::unique_ptr<OutputSink> (*)();
void SetOutputSinkFactory(OutputSinkFactory factory);
OutputSinkFactory CurrentOutputSinkFactory();

// The engine's sink, or one that has no codec library behind it.
OutputSink& SinkOf(Engine& e);
const OutputSink& SinkOf(const Engine& e);

// Container_Audio: 0 PCM (FLAC in MP4), 1 FLAC, 2 AAC, 3 Opus, 4 MP3: the codec of
// the WAV track in a Matroska/MP4 file, and of AC-3 "Decode/Encode" (0: AAC).
EncodedAudio DecodeEncodeAudio(const Settings& s);
ContainerAudio ContainerAudioOf(EncodedAudio a);
// The WAV track's audio in the container file the settings ask for.
ContainerAudio ContainerWavAudio(const Settings& s);
// Empty when the run can code what its settings ask for (AC-3 "Decode/Encode",
// an encoded WAV track), else the message: said before the run writes anything.
std::string AudioEncodeRefusal(const Engine& e);

// At every run start: the choice of the settings, a fresh file when the run writes one.
void ResetContainerForRun(Engine& e);
// The run's audio goes into the container file.
bool ContainerTakesAudio(const Engine& e);
// The WAV track too: at 48 kHz without normalization (the converter and the
// normalization pass work on the WAV file, which then stays beside).
bool ContainerTakesWav(const Engine& e);
// A new audio track named after its file `name` (base, delay and extension left
// out); -1 when the file refuses it. Its language comes from the source, its
// default flag from the file (the first audio track is the default).
int AddContainerTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms, int sample_rate,
                      int stream_track = 0);
void WriteContainerAudio(Engine& e, int track, const uint8_t* p, int64_t n);

}  // namespace tessaly
