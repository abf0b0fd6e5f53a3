/*
 * Writes a run's frames to one output, YUY2 as planar YUV4MPEG2 and BGR as the bytes come. Open
 * has to succeed before Write. The first Write fixes the size and store flag that later frames
 * must match, and puts out the stream header for YUY2. Close makes late write errors visible and
 * adds the text file that raw BGR needs to be read back.
 */
#include "cli/frame_writer.h"

#include "cli/y4m_writer.h"

namespace tessaly {

bool OutputFrameWriter::Open(const std::string& path, const std::vector<FileIdentity>& sources,
                             std::string* error) {
  path_ = path;
  sources_ = sources;
  file_ = OpenFrameOutput(path, sources, &is_stdout_, &buffer_, error);
  return file_ != nullptr;
}

bool OutputFrameWriter::Write(const OutputFrameFormat& f, const uint8_t* data, int w, int h, int store_flag) {
  if (frames_ == 0) {
    store_flag_ = store_flag;
    width_ = w;
    height_ = h;
    if (store_flag == kStoreYuy2) {
      if (std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d I%c A0:0 C422\n", w, h, f.rate_num, f.rate_den,
                       f.field_order) < 0)
        return false;
    }
  }
  // A run's frames all have the size of its first.
  if (w != width_ || h != height_ || store_flag != store_flag_) return false;
  if (store_flag == kStoreYuy2) {
    // Each chroma plane has half the luma's bytes: 720 x 480 gives 345600 + 2 * 172800 = 691200,
    // the same total as the packed frame.
    const size_t luma = size_t(w) * h, chroma = luma / 2;
    planes_.resize(luma + 2 * chroma);
    char* y = planes_.data();
    char* u = y + luma;
    char* v = u + chroma;
    // Four packed bytes Y U Y V hold two pixels, so i counts pixel pairs: i = 1 reads bytes 4 to 7
    // and fills y[2], y[3], u[1] and v[1].
    for (size_t i = 0; i < chroma; ++i) {
      y[2 * i] = char(data[4 * i]);
      u[i] = char(data[4 * i + 1]);
      y[2 * i + 1] = char(data[4 * i + 2]);
      v[i] = char(data[4 * i + 3]);
    }
    if (std::fputs("FRAME\n", file_) < 0 || std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size())
      return false;
  } else {
    const size_t bytes = size_t(w) * h * 3;
    if (std::fwrite(data, 1, bytes, file_) != bytes) return false;
  }
  ++frames_;
  return true;
}

bool OutputFrameWriter::Close(std::string* error) {
  // The destructor calls Close again after an explicit one; with no file left, that call succeeds
  // and writes nothing.
  if (!file_) return true;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // The file is closed even when the flush failed, and either failure makes the result false.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) {
    if (error) *error = "Cannot write " + path_;
    return false;
  }
  if (!is_stdout_ && store_flag_ != 2) {
    const std::string txt = path_ + ".txt";
    std::string refused;
    std::FILE* t = OpenOutputFile(txt, sources_, &refused);
    ok = t && std::fprintf(t, "%d %d %lld\n", width_, height_, static_cast<long long>(frames_)) > 0;
    if (t) ok = std::fclose(t) == 0 && ok;
    if (!ok && error) *error = t ? "Cannot write " + txt : refused;
  }
  return ok;
}

}  // namespace tessaly
