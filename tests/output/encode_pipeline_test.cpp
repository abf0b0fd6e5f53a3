// The compression side of a Save AVI run, with an encoder and a file writer of our
// own: encoder delay, splits, failures and the end of the run, on the compression
// thread and on the caller's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "output/encode_pipeline.h"

namespace tessaly::test {
namespace {

constexpr int kFrameBytes = 16;

// Frames are kFrameBytes bytes whose first byte is the frame's number; packets carry
// that number. Holds `delay` frames back (a lookahead), a key frame every `keyint`
// frames of a sequence; fails at frame `fail_at`; never returns anything with
// delay < 0.
struct FakeEncoder : FrameEncoder {
  int delay = 0, keyint = 3, fail_at = -1;
  int sleep_ms = 0;  // per frame: a slow encoder
  std::vector<uint8_t> held;
  int64_t in_sequence = 0;
  std::vector<uint8_t> format_{1, 2, 3};
  std::vector<std::vector<uint8_t>> storage;
  int restarts = 0;
  std::atomic<int> encoded{0};

  void Out(uint8_t id, std::vector<EncodedPacket>* out) {
    storage.push_back({id});
    const int64_t n = in_sequence - 1 - int64_t(held.size());  // its place in the sequence
    out->push_back({nullptr, 1, n, n, n % keyint == 0});
  }
  void Fix(std::vector<EncodedPacket>* out) {  // storage is stable once a call is done
    for (size_t i = 0; i < out->size(); ++i) (*out)[i].data = storage[storage.size() - out->size() + i].data();
  }
  bool Encode(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error) override {
    if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    if (frame[0] == fail_at) {
      *error = "encoder broke at " + std::to_string(fail_at);
      return false;
    }
    ++encoded;
    storage.clear();
    held.push_back(frame[0]);
    ++in_sequence;
    if (delay >= 0 && int(held.size()) > delay) {
      const uint8_t id = held.front();
      held.erase(held.begin());
      Out(id, out);
    }
    Fix(out);
    return true;
  }
  bool Drain(std::vector<EncodedPacket>* out, std::string*) override {
    storage.clear();
    while (!held.empty()) {
      const uint8_t id = held.front();
      held.erase(held.begin());
      Out(id, out);
    }
    Fix(out);
    return true;
  }
  bool Restart(std::string*) override {
    ++restarts;
    in_sequence = 0;
    return true;
  }
  int64_t owed() const override { return int64_t(held.size()); }
  const std::vector<uint8_t>& format() const override { return format_; }
};

// Files as lists of (frame number, key) packets; a write fails at packet `fail_at`
// of the whole run.
struct FakeWriter : PacketFileWriter {
  struct File { std::string name; std::vector<std::pair<int, bool>> packets; bool closed = false; };
  std::vector<File> files;
  bool open = false;
  int fail_at = -1, written = 0;
  bool Create(const std::string& path, const std::vector<uint8_t>&, std::string* error) override {
    if (path.find("missing") != std::string::npos) {
      *error = "Cannot create " + path;
      return false;
    }
    files.push_back({path, {}});
    open = true;
    return true;
  }
  bool Write(const EncodedPacket& p, int64_t* bytes, std::string* error) override {
    if (written++ == fail_at) {
      *error = "No space left on device";
      return false;
    }
    files.back().packets.push_back({p.data[0], p.key});
    *bytes = 100;
    return true;
  }
  bool Close(std::string*) override {
    files.back().closed = true;
    open = false;
    return true;
  }
  bool IsOpen() const override { return open; }
  int64_t closed_size() const override { return files.empty() ? 0 : 100 * int64_t(files.back().packets.size()); }
};

struct Result {
  std::vector<FakeWriter::File> files;
  EncodeCounters counters;
  std::string error;
  int frames_taken = 0;  // frames PutFrame took before it refused
};

// `frames` output frames, one per decoded frame (a split point after each).
Result RunFrames(FakeEncoder& enc, FakeWriter& w, int frames, bool threaded, int64_t split_bytes = 1 << 30,
           const std::string& base = "f") {
  EncodeOptions o;
  o.name_for = [base](int n) { return base + "." + std::to_string(n); };
  o.split_bytes = split_bytes;
  o.frame_bytes = kFrameBytes;
  o.threaded = threaded;
  o.queue_frames = 3;
  Result r;
  {
    EncodePipeline p(enc, w, o);
    std::string error;
    if (p.Begin(&error)) {
      std::vector<uint8_t> f(kFrameBytes);
      for (int i = 0; i < frames; ++i) {
        f[0] = uint8_t(i);
        if (!p.PutFrame(f.data()) || !p.SplitPoint()) break;
        ++r.frames_taken;
      }
      p.Finish();
    }
    r.counters = p.counters();
    r.error = p.error();
  }  // the thread is gone with the pipeline
  r.files = w.files;
  return r;
}

std::vector<int> Frames(const FakeWriter::File& f) {
  std::vector<int> v;
  for (auto& [n, key] : f.packets) v.push_back(n);
  return v;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// Owed frames come out late, at a split and at the end: every frame in exactly one
// file, in order, each file from a key frame; the counters say what the files hold.
TEST(EncodePipeline, DelayedPacketsSplitsAndCounters) {
  struct Case { int delay; int64_t split_bytes; std::vector<std::vector<int>> files; };
  const Case cases[] = {
      {0, 1 << 30, {Range(0, 10)}},
      {4, 1 << 30, {Range(0, 10)}},
      // 100 bytes a packet: the first file is full after its fourth packet, which with
      // a delay of 2 comes out at the sixth frame; the two owed frames go with it.
      {0, 400, {Range(0, 4), Range(4, 8), Range(8, 10)}},
      {2, 400, {Range(0, 6), Range(6, 10)}},
      {20, 400, {Range(0, 10)}},  // nothing came out before the end
  };
  for (const Case& c : cases)
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(testing::Message() << "delay " << c.delay << " split " << c.split_bytes << " threaded " << threaded);
      FakeEncoder enc;
      enc.delay = c.delay;
      FakeWriter w;
      const Result r = RunFrames(enc, w, 10, threaded, c.split_bytes);
      EXPECT_EQ(r.error, "");
      ASSERT_EQ(r.files.size(), c.files.size());
      ASSERT_EQ(r.counters.files.size(), c.files.size());
      int keys = 0;
      for (size_t i = 0; i < c.files.size(); ++i) {
        EXPECT_EQ(Frames(r.files[i]), c.files[i]) << i;
        EXPECT_TRUE(r.files[i].closed);
        EXPECT_EQ(r.files[i].name, "f." + std::to_string(i + 1));
        EXPECT_TRUE(r.files[i].packets.front().second) << "file " << i << " starts with a key frame";
        for (auto& [n, key] : r.files[i].packets) keys += key;
        EXPECT_EQ(r.counters.files[i].name, r.files[i].name);
        EXPECT_EQ(r.counters.files[i].frames, int64_t(c.files[i].size()));
        EXPECT_EQ(r.counters.files[i].bytes, 100 * int64_t(c.files[i].size()));
      }
      EXPECT_EQ(r.counters.key_frames, keys);
      EXPECT_EQ(enc.restarts, int(c.files.size()) - 1);
      EXPECT_TRUE(r.counters.new_file);
      EXPECT_EQ(r.counters.frames_in_file, 0);
    }
}

// A compressor or a write that fails, a compressor that never returns anything, a
// file that cannot be created: the run is refused frames soon after, with the
// message; what was written stays in a closed file; nothing hangs.
TEST(EncodePipeline, FailuresEndTheRun) {
  struct Case { const char* what; int encoder_fail, write_fail, delay; std::string base; const char* message; };
  const Case cases[] = {
      {"compressor", 5, -1, 0, "f", "encoder broke at 5"},
      {"full disk", -1, 5, 1, "f", "No space left on device"},
      {"no data", -1, -1, -1, "f", "The compressor returned no data for 301 frames"},
      {"create", -1, -1, 0, "missing/f", "Cannot create missing/f.1"},
  };
  for (const Case& c : cases)
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << " threaded " << threaded);
      FakeEncoder enc;
      enc.fail_at = c.encoder_fail;
      enc.delay = c.delay;
      enc.sleep_ms = threaded && c.delay >= 0 ? 2 : 0;  // frames queue up behind a slow compressor
      FakeWriter w;
      w.fail_at = c.write_fail;
      const Result r = RunFrames(enc, w, 400, threaded, 1 << 30, c.base);
      EXPECT_EQ(r.error, c.message);
      if (std::string(c.what) == "create") {
        EXPECT_TRUE(r.files.empty());
        continue;
      }
      ASSERT_EQ(r.files.size(), 1u);
      EXPECT_TRUE(r.files[0].closed);
      const int good = c.encoder_fail >= 0 ? c.encoder_fail : c.write_fail >= 0 ? c.write_fail : 0;
      EXPECT_EQ(Frames(r.files[0]), Range(0, good));
      // Refused within the queue's few frames of the failure.
      const int failed_at = c.delay < 0 ? 301 : good;
      EXPECT_LE(r.frames_taken, failed_at + 3 + 1 + c.delay);
      EXPECT_EQ(r.counters.files[0].frames, good);
    }
}

// Stopping with the queue full: every frame handed over is written, in order, and
// the file closed; a pipeline dropped without Finish does the same.
TEST(EncodePipeline, EndWithAFullQueueWritesEveryFrame) {
  for (bool finish : {true, false}) {
    FakeEncoder enc;
    enc.delay = 2;
    enc.sleep_ms = 5;
    FakeWriter w;
    EncodeOptions o;
    o.name_for = [](int n) { return "s." + std::to_string(n); };
    o.frame_bytes = kFrameBytes;
    o.queue_frames = 3;
    {
      EncodePipeline p(enc, w, o);
      ASSERT_TRUE(p.Begin(nullptr));
      std::vector<uint8_t> f(kFrameBytes);
      for (int i = 0; i < 8; ++i) {
        f[0] = uint8_t(i);
        ASSERT_TRUE(p.PutFrame(f.data()));
      }
      EXPECT_LT(enc.encoded.load(), 8);  // still queued
      if (finish) {
        EXPECT_TRUE(p.Finish());
      }
    }
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_EQ(Frames(w.files[0]), Range(0, 8));
    EXPECT_TRUE(w.files[0].closed);
  }
}

}  // namespace
}  // namespace tessaly::test
