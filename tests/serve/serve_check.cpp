// Served frames against `tessaly-cli frames` of the same project.
//
//   serve_check PROJECT.tpj REFERENCE [--rgb] [--random N] [--seed S] [--damaged]
//
// REFERENCE is the output of `frames` (YUV4MPEG2 4:2:2, or raw BGR with --rgb,
// its size in REFERENCE.txt). Every frame is served in order and compared; then,
// on a fresh handle, N frames (default 50) in random order and every frame from
// the last back to the first. Exit status 0 when all are equal.
//
// --damaged (a damaged stream): a call may fail instead (counted as refused), and
// each random frame is asked of a handle of its own; a frame served with success
// must still be the reference's frame of that number, and when it is not, the
// message names the reference frame it is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "serve/tessaly_serve.h"

namespace {

struct Reference {
  int width = 0, height = 0;
  std::string header;  // the YUV4MPEG2 stream header, empty for BGR
  std::vector<std::vector<uint8_t>> frames;  // as served: YUY2 or BGR
};

bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char b[1 << 16];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) out->append(b, n);
  std::fclose(f);
  return true;
}

bool ReadReference(const std::string& path, bool rgb, Reference* r) {
  std::string data;
  if (!ReadFile(path, &data)) return false;
  if (rgb) {
    std::string txt;
    long long count = 0;
    if (!ReadFile(path + ".txt", &txt) || std::sscanf(txt.c_str(), "%d %d %lld", &r->width, &r->height, &count) != 3)
      return false;
    const size_t bytes = size_t(r->width) * r->height * 3;
    if (data.size() != bytes * size_t(count)) return false;
    for (long long i = 0; i < count; ++i)
      r->frames.emplace_back(data.begin() + i * bytes, data.begin() + (i + 1) * bytes);
    return true;
  }
  const size_t end = data.find('\n');
  if (end == std::string::npos || std::sscanf(data.c_str(), "YUV4MPEG2 W%d H%d", &r->width, &r->height) != 2)
    return false;
  r->header = data.substr(0, end);
  const size_t luma = size_t(r->width) * r->height, chroma = luma / 2;
  for (size_t pos = end + 1; pos < data.size();) {
    if (data.compare(pos, 6, "FRAME\n") != 0 || pos + 6 + luma + 2 * chroma > data.size()) return false;
    const uint8_t* y = reinterpret_cast<const uint8_t*>(data.data() + pos + 6);
    const uint8_t* u = y + luma;
    const uint8_t* v = u + chroma;
    std::vector<uint8_t> yuy2(luma * 2);
    for (size_t i = 0; i < chroma; ++i) {
      yuy2[4 * i] = y[2 * i];
      yuy2[4 * i + 1] = u[i];
      yuy2[4 * i + 2] = y[2 * i + 1];
      yuy2[4 * i + 3] = v[i];
    }
    r->frames.push_back(std::move(yuy2));
    pos += 6 + luma + 2 * chroma;
  }
  return true;
}

int Fail(const char* what, tessaly_serve* s) {
  std::fprintf(stderr, "serve_check: %s%s%s\n", what, s ? ": " : "", s ? tessaly_serve_message(s) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: serve_check PROJECT.tpj REFERENCE [--rgb] [--random N] [--seed S]\n");
    return 2;
  }
  bool rgb = false, damaged = false;
  int random_count = 50;
  unsigned seed = 1;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rgb")) rgb = true;
    else if (!std::strcmp(argv[i], "--random") && i + 1 < argc) random_count = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) seed = unsigned(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--damaged")) damaged = true;
  }
  Reference ref;
  if (!ReadReference(argv[2], rgb, &ref)) return Fail("cannot read the reference", nullptr);

  tessaly_serve* s = nullptr;
  if (tessaly_serve_open(argv[1], rgb ? TESSALY_SERVE_RGB24 : TESSALY_SERVE_YUY2, &s) != TESSALY_SERVE_OK)
    return Fail("open", s);
  tessaly_serve_info info;
  tessaly_serve_get_info(s, &info);
  if (info.frame_count != int64_t(ref.frames.size()) || info.width != ref.width || info.height != ref.height) {
    std::fprintf(stderr, "serve_check: %lld frames of %dx%d, the reference has %zu of %dx%d\n",
                 static_cast<long long>(info.frame_count), info.width, info.height, ref.frames.size(), ref.width,
                 ref.height);
    return 1;
  }
  if (!rgb) {
    static const char kOrder[] = {'p', 't', 'b'};
    char header[128];
    std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d I%c A0:0 C422", info.width, info.height,
                  info.frame_rate_num, info.frame_rate_den, kOrder[info.field_order]);
    if (ref.header != header) {
      std::fprintf(stderr, "serve_check: header \"%s\", the reference has \"%s\"\n", header, ref.header.c_str());
      return 1;
    }
  }
  // Which reference frames hold these bytes (to name a shifted frame).
  std::multimap<std::vector<uint8_t>, int64_t> which;
  if (damaged)
    for (size_t k = 0; k < ref.frames.size(); ++k) which.emplace(ref.frames[k], int64_t(k));
  std::vector<uint8_t> frame(info.frame_bytes);
  int64_t served = 0, refused = 0;
  // One frame: true when it is right (or, damaged, refused).
  auto check = [&](tessaly_serve* h, int64_t n, const char* how) {
    const int r = tessaly_serve_get_frame(h, n, frame.data(), frame.size());
    if (r != TESSALY_SERVE_OK) {
      if (damaged && r != TESSALY_SERVE_ERROR_ARGUMENT && r != TESSALY_SERVE_ERROR_RANGE) {
        ++refused;
        return true;
      }
      std::fprintf(stderr, "serve_check: frame %lld (%s): %s: %s\n", static_cast<long long>(n), how,
                   tessaly_serve_status_name(r), tessaly_serve_message(h));
      return false;
    }
    ++served;
    if (frame == ref.frames[size_t(n)]) return true;
    std::string is;
    for (auto [it, end] = which.equal_range(frame); it != end; ++it) is += " " + std::to_string(it->second);
    std::fprintf(stderr, "serve_check: frame %lld (%s) differs%s%s\n", static_cast<long long>(n), how,
                 is.empty() ? "" : ": it is the reference's frame", is.c_str());
    return false;
  };
  for (int64_t n = 0; n < info.frame_count; ++n)
    if (!check(s, n, "in order")) return 1;
  tessaly_serve_close(s);

  // Random single frames on a fresh handle, each from wherever the last one left it
  // (damaged: each on a handle of its own).
  auto open = [&] {
    tessaly_serve* h = nullptr;
    if (tessaly_serve_open(argv[1], rgb ? TESSALY_SERVE_RGB24 : TESSALY_SERVE_YUY2, &h) != TESSALY_SERVE_OK) {
      Fail("open again", h);
      tessaly_serve_close(h);
      return static_cast<tessaly_serve*>(nullptr);
    }
    return h;
  };
  if (!(s = open())) return 1;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> pick(0, info.frame_count - 1);
  for (int i = 0; i < random_count; ++i) {
    const int64_t n = pick(rng);
    if (damaged) {
      tessaly_serve_close(s);
      if (!(s = open())) return 1;
    }
    char how[64];
    std::snprintf(how, sizeof how, "random pick %d, seed %u", i, seed);
    if (!check(s, n, how)) return 1;
  }
  // Then back from the last to the first, as a viewer stepping back does.
  for (int64_t n = info.frame_count - 1; n >= 0; --n)
    if (!check(s, n, "backwards")) return 1;
  tessaly_serve_close(s);
  std::printf("serve_check: %lld frames in order, %d at random and all backwards: %lld served equal, %lld refused\n",
              static_cast<long long>(info.frame_count), random_count, static_cast<long long>(served),
              static_cast<long long>(refused));
  return 0;
}
