/*
 * Runs output frames through an encoder and writes the resulting packets to numbered files, either
 * inline or on one compression thread. Begin opens the first file; PutFrame, SplitPoint and Finish
 * then each become a step that Do carries out, called directly without a thread or queued for Loop
 * in the same order. Frame bytes travel in a fixed set of slots that cycle between the free list
 * and the queue, so a slow encoder makes the caller wait. The first failure is kept, and later
 * frames are dropped. mutex_ guards the queue, the free list, the failure state and the counters'
 * updates.
 */
#include "output/encode_pipeline.h"

#include <chrono>
#include <cstring>

namespace tessaly {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

EncodePipeline::EncodePipeline(FrameEncoder& encoder, PacketFileWriter& writer, EncodeOptions options)
    : encoder_(encoder), writer_(writer), options_(std::move(options)) {}

// Destroying a std::thread that is still joinable terminates the program, so Finish must run here;
// after an earlier Finish it does nothing more.
EncodePipeline::~EncodePipeline() { Finish(); }

std::string EncodePipeline::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

EncodeCounters EncodePipeline::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

double EncodePipeline::compress_seconds() const { return double(compress_ns_) * 1e-9; }
double EncodePipeline::wait_seconds() const { return double(wait_ns_) * 1e-9; }

bool EncodePipeline::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// Only the first message is kept, since later errors tend to follow from it. The notify wakes a
// PutFrame waiting for a slot, which then returns false. Callers must not hold mutex_, which is
// not recursive.
void EncodePipeline::Fail(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) error_ = message;
  failed_ = true;
  changed_.notify_all();
}

bool EncodePipeline::Begin(std::string* error) {
  begun_ = true;
  if (!OpenFile()) {
    if (error) *error = this->error();
    return false;
  }
  if (options_.threaded) {
    const int n = options_.queue_frames > 0 ? options_.queue_frames : 1;
    slots_.assign(size_t(n), std::vector<uint8_t>(size_t(options_.frame_bytes)));
    // Slots are taken from the back, so pushing downwards hands out slot 0 first: with four slots
    // the list is 3, 2, 1, 0.
    for (int i = n - 1; i >= 0; --i) free_slots_.push_back(i);
    thread_ = std::thread([this] { Loop(); });
  }
  return true;
}

bool EncodePipeline::PutFrame(const uint8_t* frame) {
  // Not joinable means either an unthreaded run or a thread already joined by Finish; finished_
  // tells the two apart.
  if (!thread_.joinable()) {
    if (finished_ || Failed()) return false;
    Do(Step::Frame, frame);
    return !Failed();
  }
  int slot = -1;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_slots_.empty() && !failed_) {
      const int64_t t0 = NowNs();
      changed_.wait(lock, [&] { return !free_slots_.empty() || failed_; });
      wait_ns_ += NowNs() - t0;
    }
    if (failed_) return false;
    slot = free_slots_.back();
    free_slots_.pop_back();
  }
  // The copy needs no lock: once off the free list the slot belongs to this call, and the
  // compression thread learns of it only through the queue entry below.
  std::memcpy(slots_[size_t(slot)].data(), frame, slots_[size_t(slot)].size());
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back({Step::Frame, slot});
  changed_.notify_all();
  return true;
}

bool EncodePipeline::SplitPoint() {
  if (!thread_.joinable()) {
    if (finished_ || Failed()) return !Failed();
    Do(Step::SplitPoint, nullptr);
    return !Failed();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return false;
  // A split carries no frame, so it uses no slot and never waits for one.
  queue_.push_back({Step::SplitPoint, -1});
  changed_.notify_all();
  return true;
}

bool EncodePipeline::Finish() {
  if (!begun_ || finished_) return !Failed();
  finished_ = true;
  if (thread_.joinable()) {
    const int64_t t0 = NowNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Queued even after a failure, because Loop returns only on this step and the join below
      // would otherwise never end.
      queue_.push_back({Step::Finish, -1});
      changed_.notify_all();
    }
    thread_.join();
    wait_ns_ += NowNs() - t0;
  } else {
    Do(Step::Finish, nullptr);
  }
  return !Failed();
}

void EncodePipeline::Loop() {
  for (;;) {
    Command c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty(); });
      c = queue_.front();
      queue_.pop_front();
    }
    Do(c.step, c.slot >= 0 ? slots_[size_t(c.slot)].data() : nullptr);
    if (c.step == Step::Finish) return;
    // The slot is freed only after Do has returned, as the encoder reads the frame straight from
    // it.
    if (c.slot >= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      free_slots_.push_back(c.slot);
      changed_.notify_all();
    }
  }
}

void EncodePipeline::Do(Step step, const uint8_t* frame) {
  const int64_t t0 = NowNs();
  switch (step) {
    case Step::Frame: DoFrame(frame); break;
    case Step::SplitPoint: DoSplitPoint(); break;
    case Step::Finish: DoFinish(); break;
  }
  compress_ns_ += NowNs() - t0;
}

// Only the compression side writes the counters (under the lock, for the worker's
// reads), so it reads them without.

bool EncodePipeline::OpenFile() {
  std::string error;
  // After a split the encoder begins a new sequence, so that the file plays on its own.
  if (!counters_.files.empty() && !encoder_.Restart(&error)) {
    Fail(error);
    return false;
  }
  const std::string name = options_.name_for(counters_.next_file_number);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.next_file_number += 1;
  }
  if (!writer_.Create(name, encoder_.format(), &error)) {
    Fail(error);
    return false;
  }
  // Reached only once the file exists; if Create fails, new_file is left as it was and no summary
  // entry is added.
  std::lock_guard<std::mutex> lock(mutex_);
  counters_.new_file = false;
  counters_.frames_in_file = 0;
  counters_.bytes_in_file = 0;
  counters_.files.push_back({name, 0, 0});
  return true;
}

// Counts packets as they are written, so the figures trail the frames put in by whatever the
// encoder still owes.
bool EncodePipeline::WritePackets() {
  for (const EncodedPacket& p : packets_) {
    int64_t bytes = 0;
    std::string error;
    if (!writer_.Write(p, &bytes, &error)) {
      Fail(error);
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.frames_in_file += 1;
    counters_.bytes_in_file += bytes;
    if (options_.count_key_frames && p.key) counters_.key_frames += 1;
    counters_.files.back().frames += 1;
    counters_.files.back().bytes += bytes;
  }
  return true;
}

void EncodePipeline::DoFrame(const uint8_t* frame) {
  if (Failed()) return;  // what is still queued after a failure is dropped
  // Opening is put off until a frame arrives, so a split after the last frame leaves no empty file
  // behind.
  if (counters_.new_file && !OpenFile()) return;
  packets_.clear();
  std::string error;
  if (!encoder_.Encode(frame, &packets_, &error)) return Fail(error);
  if (!WritePackets()) return;
  if (encoder_.owed() > kMaxOwedFrames)
    Fail("The compressor returned no data for " + std::to_string(encoder_.owed()) + " frames");
}

void EncodePipeline::DoSplitPoint() {
  if (Failed() || !writer_.IsOpen()) return;
  // Room for every owed frame and the next one (each at most an input frame), their
  // chunk headers and index entries.
  const int64_t room = (encoder_.owed() + 1) * (options_.frame_bytes + 24) + (1 << 20);
  // With 2 frames owed and 1,000,000-byte frames, room is 3 * 1,000,024 + 1,048,576 = 4,048,648,
  // so a limit of 2,000,000,000 closes the file once its closed size passes 1,995,951,352.
  const bool full = counters_.bytes_in_file >= options_.split_bytes ||
                    (options_.max_file_bytes > 0 && writer_.closed_size() + room > options_.max_file_bytes);
  if (full) DoFinish();
}

// Drains the encoder into the file (unless something failed) and closes it.
void EncodePipeline::DoFinish() {
  if (!writer_.IsOpen()) return;
  if (!Failed()) {
    packets_.clear();
    std::string error;
    if (!encoder_.Drain(&packets_, &error)) Fail(error);
    else WritePackets();
  }
  std::string error;
  const bool closed = writer_.Close(&error);
  // After a failure the figures are those of what the file holds, not of what the
  // writer took.
  int64_t frames = 0, bytes = 0;
  // Asked after Close, and before the lock is taken, because Failed locks mutex_ itself.
  const bool held = (!closed || Failed()) && writer_.held(&frames, &bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.new_file = true;
    counters_.frames_in_file = 0;
    if (held && !counters_.files.empty()) {
      counters_.files.back().frames = frames;
      counters_.files.back().bytes = bytes;
      counters_.frames_in_file = static_cast<int>(frames);
      counters_.bytes_in_file = bytes;
    }
  }
  if (!closed) Fail(error);
}

}  // namespace tessaly
