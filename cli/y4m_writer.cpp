/*
 * Writes decoded frames as a YUV4MPEG2 stream to a file or to standard output. Open obtains the
 * stream and its buffer, Write adds one frame at a time, and Close tells whether the last buffered
 * bytes got out. The stream header is taken from the first frame alone, so size, rate and chroma
 * format must hold for the frames after it.
 */
#include "cli/y4m_writer.h"

#include <unistd.h>

#include "run/engine.h"
#include "video/headers.h"

namespace tessaly {

std::FILE* OpenFrameOutput(const std::string& path, const std::vector<FileIdentity>& sources, bool* is_stdout,
                           std::unique_ptr<char[]>* buffer, std::string* error) {
  *is_stdout = path == "-";
  std::FILE* f = nullptr;
  if (*is_stdout) {
    // Closing the stream closes only this duplicate, so the process keeps its own standard output.
    const int fd = dup(STDOUT_FILENO);
    f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f && fd >= 0) close(fd);
  } else {
    f = OpenOutputFile(path, sources, error);
    if (!f) return nullptr;
  }
  if (!f) {
    *error = "Cannot create " + path;
    return nullptr;
  }
  // A large buffer for whole frames, owned by the writer.
  constexpr size_t kBuffer = size_t{1} << 20;
  *buffer = std::make_unique<char[]>(kBuffer);
  // setvbuf has to come before the first write to the stream.
  std::setvbuf(f, buffer->get(), _IOFBF, kBuffer);
  return f;
}

bool Y4mWriter::Open(const std::string& path, const std::vector<FileIdentity>& sources, std::string* error) {
  file_ = OpenFrameOutput(path, sources, &is_stdout_, &buffer_, error);
  return file_ != nullptr;
}

bool Y4mWriter::Write(const Engine& e, uint8_t* const* frame, const PictureInfo& info) {
  const FrameStores& f = e.frames;
  if (frames_ == 0) {
    int num, den;
    FrameRateRatio(e.seq, &num, &den);
    // For interlaced material field_flags 2 and 3 give 't', 0 and 1 give 'b'.
    const char interlace = e.seq.progressive_sequence ? 'p' : (info.field_flags / 2 ? 't' : 'b');
    const char* chroma = f.chroma_format == kChroma444 ? "C444" : f.chroma_format == kChroma422 ? "C422" : "C420mpeg2";
    if (std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d I%c A0:0 %s\n", f.coded_width, f.coded_height, num, den,
                     interlace, chroma) < 0)
      return false;
  }
  const size_t luma = size_t(f.coded_width) * f.coded_height;
  const size_t chroma = size_t(f.chroma_width) * f.chroma_height;
  if (std::fputs("FRAME\n", file_) < 0 || std::fwrite(frame[0], 1, luma, file_) != luma ||
      std::fwrite(frame[1], 1, chroma, file_) != chroma || std::fwrite(frame[2], 1, chroma, file_) != chroma)
    return false;
  // Counted only once all three planes are accepted.
  ++frames_;
  return true;
}

bool Y4mWriter::Close() {
  if (!file_) return true;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // fclose comes first in the expression so that the stream is released even when the flush
  // failed.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace tessaly
