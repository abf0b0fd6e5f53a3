// YUV4MPEG2 output of the decoder's frames at the coded size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace tessaly {

struct Engine;
struct PictureInfo;
// Opens a frame output for writing ("-": standard output) with a large buffer.
std::FILE* OpenFrameOutput(const std::string& path, bool* is_stdout, std::string* error);

class Y4mWriter {
 public:
  // path "-" writes to standard output.
  bool Open(const std::string& path, std::string* error);
  // Writes one frame (three plane pointers); the header goes before the first.
  bool Write(const Engine& e, uint8_t* const* frame, const PictureInfo& info);
  bool Close();
  int64_t frames() const { return frames_; }

 private:
  std::FILE* file_ = nullptr;
  bool is_stdout_ = false;
  int64_t frames_ = 0;
};

}  // namespace tessaly
