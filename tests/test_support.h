// Shared helpers: temporary files, synthetic streams, and runs on the test thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recorder_window.h"
#include "run/engine.h"

namespace tessaly::test {

using Bytes = std::vector<uint8_t>;

std::string FixturePath(const std::string& name);  // tests/fixtures/<name>
std::string SamplePath(const std::string& name);   // samples/<name>
Bytes ReadAll(const std::string& path);

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Write(const std::string& name, const Bytes& data) const;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// MSB-first bit writer for synthetic video streams.
class BitWriter {
 public:
  void Put(uint32_t value, int n);
  void Align() { while (bits_ % 8) Put(0, 1); }
  void StartCode(uint8_t code) { Align(); Put(0x000001, 24); Put(code, 8); }
  void Bytes(const test::Bytes& b) { for (uint8_t x : b) Put(x, 8); }
  const test::Bytes& data() const { return data_; }

 private:
  test::Bytes data_;
  int bits_ = 0;
};

struct PictureSpec {
  char type;            // 'I', 'P' or 'B'
  int structure = 3;    // 1 top field, 2 bottom field, 3 frame
  int tff = 1;
  int rff = 0;
  int progressive_frame = 0;
  int padding = 40;     // bytes of fake slice data after the picture
};

// Sequence header (+ extension unless mpeg1) with the given geometry and rate.
void PutSequence(BitWriter& w, int width, int height, int frame_rate_code, bool progressive = false,
                 int chroma_format = 1, bool mpeg1 = false, int rate_n = 0, int rate_d = 0);
void PutGop(BitWriter& w);
void PutPicture(BitWriter& w, const PictureSpec& p);
// A whole elementary stream: one sequence, one group, the pictures, sequence end.
Bytes MakeStream(const std::vector<PictureSpec>& pictures, int width = 64, int height = 48,
                 int frame_rate_code = 4);

// Program stream packs of 2048 bytes carrying `es` in video packets of at most
// `chunk` payload bytes.
Bytes MakeProgramStream(const Bytes& es, int chunk = 1000);
// One PES packet (start code prefix, id, length, MPEG-2 header without PTS).
Bytes PesPacket(uint8_t stream_id, const Bytes& payload, bool pts = false);
Bytes PackHeader();

// An engine with window recorder and the given sources opened and rebuilt.
struct TestEngine {
  Engine e;
  RecorderWindow window;
  explicit TestEngine(const std::vector<std::string>& sources = {});
  void Open(const std::vector<std::string>& sources);
  // The whole list as the Location.
  void WholeRange();
  // Runs RunWorker on this thread until the run ends.
  void Run();
  // Save Project over the Location into dir/name.tpj; returns the file's text.
  std::string SaveProject(const TempDir& dir, const std::string& name = "p");
};

// The group lines of a project text ("7 F S v v v ...") without the header.
std::vector<std::string> GroupLines(const std::string& project);

}  // namespace tessaly::test
