// Writes synthetic frames through one compressor into an AVI file, for the
// checks against ffprobe and ffmpeg (check_avi.py).
//   avi_write_tool OUT.avi [--codec NAME] [--space rgb|yuy2] [--size WxH] [--frames N]
//                  [--rate R] [--scale S] [--keyint K] [--quality Q] [--bitrate KB]
//                  [--raw FILE] [--flags FILE] [--fsize-limit BYTES] [--drop-first N]
//                  [--input FILE]
// --raw gets every input frame top-down, as bgr24 or yuyv422; --flags one line
// "SIZE KEY" per sample written. --fsize-limit caps the file size (RLIMIT_FSIZE) to
// provoke a failing write. --drop-first N writes N empty samples first. --input
// takes the frames (top-down bgr24 or yuyv422, as --raw writes them) from a file
// instead, up to --frames of them.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/avi_file.h"
#include "platform/codec_log.h"
#include "output/video_encoder.h"

using namespace tessaly;

namespace {

uint32_t Hash(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}

// Gradients that move with n, a noisy block (hard for predictors) and the extremes 0 and 255.
uint8_t Sample(int x, int y, int n, int c) {
  if (x >= 8 && x < 24 && y >= 8 && y < 24) return uint8_t(Hash(uint32_t(x * 131 + y * 7919 + n * 104729 + c)));
  if (y < 2) return (x / 4 + c) % 2 ? 255 : 0;
  switch (c) {
    case 0: return uint8_t(x * 4 + n * 3);
    case 1: return uint8_t(y * 5 + n);
    case 2: return uint8_t((x ^ y) + n * 7);
    default: return uint8_t(x + y * 2 + n * 5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallCodecLog();
  if (argc < 2) {
    std::fprintf(stderr, "usage: avi_write_tool OUT.avi [options]\n");
    return 2;
  }
  std::string out = argv[1], space = "rgb", raw_path, flags_path, input_path;
  CompressorChoice choice;
  int w = 64, h = 48, frames = 10, drop_first = 0;
  uint32_t rate = 29970, scale = 1000;
  long long fsize_limit = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--codec") choice.name = v;
    else if (k == "--space") space = v;
    else if (k == "--size") std::sscanf(v.c_str(), "%dx%d", &w, &h);
    else if (k == "--frames") frames = std::atoi(v.c_str());
    else if (k == "--rate") rate = uint32_t(std::atol(v.c_str()));
    else if (k == "--scale") scale = uint32_t(std::atol(v.c_str()));
    else if (k == "--keyint") choice.key_frame_every = std::atoi(v.c_str());
    else if (k == "--quality") choice.quality = std::atoi(v.c_str());
    else if (k == "--bitrate") choice.data_rate = std::atoi(v.c_str());
    else if (k == "--raw") raw_path = v;
    else if (k == "--flags") flags_path = v;
    else if (k == "--fsize-limit") fsize_limit = std::atoll(v.c_str());
    else if (k == "--drop-first") drop_first = std::atoi(v.c_str());
    else if (k == "--input") input_path = v;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (fsize_limit > 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{rlim_t(fsize_limit), rlim_t(fsize_limit)};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  const bool yuy2 = space == "yuy2";
  BitmapInfoHeader in;
  in.biWidth = w;
  in.biHeight = h;
  in.biBitCount = yuy2 ? 16 : 24;
  in.biCompression = yuy2 ? FourCC('Y', 'U', 'Y', '2') : 0;
  in.biSizeImage = uint32_t(w * h * (yuy2 ? 2 : 3));

  std::string error;
  VideoEncoder comp;
  if (!comp.Start(choice, in, rate, scale, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  AviStreamInfo info;
  info.handler = comp.handler();
  info.rate = rate;
  info.scale = scale;
  info.suggested_buffer_size = in.biSizeImage;
  info.width = w;
  info.height = h;
  AviFile avi;
  if (!avi.Create(out, info, comp.format(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  FILE* source = nullptr;
  if (!input_path.empty() && !(source = std::fopen(input_path.c_str(), "rb"))) {
    std::fprintf(stderr, "cannot open %s\n", input_path.c_str());
    return 2;
  }
  FILE* raw = raw_path.empty() ? nullptr : std::fopen(raw_path.c_str(), "wb");
  FILE* fl = flags_path.empty() ? nullptr : std::fopen(flags_path.c_str(), "w");
  const size_t row = size_t(w) * (yuy2 ? 2 : 3);
  std::vector<uint8_t> pic(row * size_t(h)), input(pic.size());
  int64_t total = 0;
  std::vector<EncodedPacket> packets;
  int status = 0;
  for (int n = 0; n < drop_first && status == 0; ++n) {
    int64_t got = 0;
    if (!avi.WriteSample(nullptr, 0, false, &got, &error)) status = 1;
    else if (fl) std::fprintf(fl, "0 0\n");
  }
  for (int n = 0; n < frames && status == 0; ++n) {
    if (source) {
      if (std::fread(pic.data(), 1, pic.size(), source) != pic.size()) break;
    } else {
      for (int y = 0; y < h; ++y)
        for (size_t b = 0; b < row; ++b)
          pic[size_t(y) * row + b] = Sample(yuy2 ? int(b / 2) : int(b / 3), y, n, yuy2 ? int(b % 4) : int(b % 3));
    }
    // The writer's layout: bottom-up rows for RGB, top-down for YUY2.
    for (int y = 0; y < h; ++y)
      std::memcpy(input.data() + size_t(y) * row, pic.data() + size_t(yuy2 ? y : h - 1 - y) * row, row);
    packets.clear();
    if (!comp.Encode(input.data(), &packets, &error)) {
      status = 1;
      break;
    }
    for (const EncodedPacket& p : packets) {
      int64_t got = 0;
      if (!avi.WriteSample(p.data, p.size, p.key, &got, &error)) {
        status = 1;
        break;
      }
      if (fl) std::fprintf(fl, "%u %d\n", p.size, p.key ? 1 : 0);
      total += got;
    }
    if (raw) std::fwrite(pic.data(), 1, pic.size(), raw);
  }
  // What the encoder still owes.
  packets.clear();
  if (status == 0 && !comp.Drain(&packets, &error)) status = 1;
  for (const EncodedPacket& p : packets) {
    int64_t got = 0;
    if (status != 0 || !avi.WriteSample(p.data, p.size, p.key, &got, &error)) {
      status = 1;
      break;
    }
    if (fl) std::fprintf(fl, "%u %d\n", p.size, p.key ? 1 : 0);
    total += got;
  }
  if (status) std::fprintf(stderr, "%s\n", error.c_str());
  std::string close_error;
  if (!avi.Close(&close_error)) {
    std::fprintf(stderr, "close: %s\n", close_error.c_str());
    status = 1;
  }
  comp.End();
  if (raw) std::fclose(raw);
  if (source) std::fclose(source);
  if (fl) std::fclose(fl);
  std::printf("frames %lld bytes %lld\n", static_cast<long long>(avi.frames()), static_cast<long long>(total));
  return status;
}
