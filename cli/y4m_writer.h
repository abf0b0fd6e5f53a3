// YUV4MPEG2 output of the decoder's frames at the coded size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tessaly {

struct Engine;
struct PictureInfo;
// Opens a frame output for writing ("-": a stream of its own on standard output)
// with a large buffer, which `buffer` receives and must outlive the stream; a file
// that is one of `sources` or is being written by another run is refused.
std::FILE* OpenFrameOutput(const std::string& path, const std::vector<FileIdentity>& sources, bool* is_stdout,
                           std::unique_ptr<char[]>* buffer,
                           std::string* error);

class Y4mWriter {
 public:
  ~Y4mWriter() { Close(); }
  // path "-" writes to standard output.
  bool Open(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error);
  // Writes one frame (three plane pointers); the header goes before the first.
  bool Write(const Engine& e, uint8_t* const* frame, const PictureInfo& info);
  bool Close();
  int64_t frames() const { return frames_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  bool is_stdout_ = false;
  int64_t frames_ = 0;
};

}  // namespace tessaly
