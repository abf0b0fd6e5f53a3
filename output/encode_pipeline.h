// The compression side of a run that writes compressed video: output frames
// through an encoder into numbered files, split when a file is full. On a
// compression thread fed through a small bounded queue (the worker goes on
// decoding while frames are compressed), or on the caller's thread; both write
// the same files, since the same steps run in the same order.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/output_sink.h"
#include "output/video_encoder.h"

namespace tessaly {

// A container file that takes compressed packets, one file after another (AVI now).
class PacketFileWriter {
 public:
  virtual ~PacketFileWriter() = default;
  // Creates (replacing) the file; `format` is the encoder's stream format.
  virtual bool Create(const std::string& path, const std::vector<uint8_t>& format, std::string* error) = 0;
  // Appends one packet (in decode order); *bytes = the frame data it adds.
  virtual bool Write(const EncodedPacket& packet, int64_t* bytes, std::string* error) = 0;
  // Finishes the file; false with a message when it could not be finished.
  virtual bool Close(std::string* error) = 0;
  virtual bool IsOpen() const = 0;
  // What the file would take if closed now.
  virtual int64_t closed_size() const = 0;
  // After a failed file was closed: the frames a reader gets from it and their frame
  // data. False when the writer cannot tell (the counts of what it took stand).
  virtual bool held(int64_t* frames, int64_t* bytes) const {
    (void)frames;
    (void)bytes;
    return false;
  }
};

// The figures the statistics show, as of the last frame written.
struct EncodeCounters {
  int next_file_number = 1;
  bool new_file = true;  // the next frame opens a new file
  int frames_in_file = 0;
  int64_t bytes_in_file = 0;
  int key_frames = 0;
  std::vector<EncodedFileSummary> files;
};

struct EncodeOptions {
  // Names the file of a number (1, 2, ...).
  std::function<std::string(int number)> name_for;
  int64_t split_bytes = 2073600000;  // frame data after which a file is closed
  int64_t max_file_bytes = 0;        // a file is also closed before it could pass this (0: no limit)
  int64_t frame_bytes = 0;           // the size of one input frame (bounds a packet)
  bool count_key_frames = true;
  bool threaded = true;
  int queue_frames = 4;  // frames waiting for the compression thread at most
};

// An encoder that has gone this many frames without a packet has failed.
constexpr int64_t kMaxOwedFrames = 300;

class EncodePipeline {
 public:
  EncodePipeline(FrameEncoder& encoder, PacketFileWriter& writer, EncodeOptions options);
  ~EncodePipeline();  // finishes (what is queued is written, the file closed), ends the thread
  EncodePipeline(const EncodePipeline&) = delete;
  EncodePipeline& operator=(const EncodePipeline&) = delete;

  // Creates the first file (on the caller's thread) and starts the compression thread.
  bool Begin(std::string* error);
  // One output frame (frame_bytes bytes, copied when threaded). False when the
  // compression side has failed (error()); nothing more is taken then.
  bool PutFrame(const uint8_t* frame);
  // After each decoded frame: closes the file when it is full (the encoder drained
  // into it first); the next frame opens the next file.
  bool SplitPoint();
  // Every queued and owed frame written, the file closed, the thread ended. False
  // when anything failed (error()). Safe to call again.
  bool Finish();

  std::string error() const;
  EncodeCounters counters() const;
  // Seconds the compression side worked, and the worker waited for it.
  double compress_seconds() const;
  double wait_seconds() const;

 private:
  enum class Step { Frame, SplitPoint, Finish };
  struct Command { Step step; int slot; };
  void Loop();
  void Do(Step step, const uint8_t* frame);
  void DoFrame(const uint8_t* frame);
  void DoSplitPoint();
  void DoFinish();
  bool WritePackets();
  bool OpenFile();
  void Fail(const std::string& message);  // compression side, under no lock
  bool Failed() const;

  FrameEncoder& encoder_;
  PacketFileWriter& writer_;
  EncodeOptions options_;
  std::vector<EncodedPacket> packets_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  EncodeCounters counters_;  // under mutex_
  std::string error_;        // under mutex_
  bool failed_ = false;      // under mutex_
  std::deque<Command> queue_;
  std::vector<std::vector<uint8_t>> slots_;
  std::vector<int> free_slots_;
  bool finished_ = false;
  bool begun_ = false;
  std::thread thread_;
  int64_t compress_ns_ = 0, wait_ns_ = 0;
};

}  // namespace tessaly
