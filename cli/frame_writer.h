// The converted output frames of a run, as EmitFrame completes them: YUV4MPEG2 4:2:2
// for YUY2 output (the packed bytes unpacked to planes, unchanged), or the raw
// bottom-up BGR frames back to back with their size and count in OUT.txt.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "output/frame_output.h"
#include "platform/file.h"

namespace tessaly {

class OutputFrameWriter {
 public:
  ~OutputFrameWriter() { Close(); }
  // path "-" writes to standard output (the BGR count file then goes nowhere).
  bool Open(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error);
  // One frame of w x h (YUY2 for store_flag 2, else BGR); the YUV4MPEG2 header,
  // from `format`, goes before the first.
  bool Write(const OutputFrameFormat& format, const uint8_t* data, int w, int h, int store_flag);
  // Flushes and closes; for BGR output writes "WIDTH HEIGHT COUNT" to OUT.txt.
  // False with the message naming the file that failed in *error (when given).
  bool Close(std::string* error = nullptr);
  int64_t frames() const { return frames_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::vector<FileIdentity> sources_;
  bool is_stdout_ = false;
  int store_flag_ = 0;
  int width_ = 0, height_ = 0;
  int64_t frames_ = 0;
  std::string planes_;  // one unpacked frame
};

}  // namespace tessaly
