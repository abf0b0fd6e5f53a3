// AVI output per 720x480 YUY2 frame: compression plus the sample write, for the
// uncompressed, FFV1 and HuffYUV choices. The file goes to $TMPDIR (or /tmp) and
// is started afresh every 1000 frames to stay small.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avi_file.h"
#include "output/video_encoder.h"

namespace tessaly {
namespace {

// Builds one synthetic picture, then times encoding and writing it over and over. Set-up stays
// outside the timed loop, but creating and closing the file falls inside it. A failure marks the
// benchmark as skipped with the error text.
void WriteFrames(benchmark::State& state, const char* codec) {
  constexpr int kW = 720, kH = 480;
  BitmapInfoHeader in;
  in.biWidth = kW;
  in.biHeight = kH;
  in.biBitCount = 16;
  in.biCompression = FourCC('Y', 'U', 'Y', '2');
  in.biSizeImage = kW * kH * 2;
  // A decoded-looking picture: smooth gradients with a little grain.
  std::vector<uint8_t> frame(in.biSizeImage);
  uint32_t seed = 1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 2; ++x) {
      // The fixed starting seed makes the picture the same on every run; the 32-bit unsigned
      // product wraps by design.
      seed = seed * 1664525 + 1013904223;
      const int grain = int(seed >> 29);
      // Even bytes are luma, odd ones chroma. With a grain of 0 to 7, luma stays within 16 to 222
      // and chroma within 84 to 194, so the cast to a byte never wraps.
      frame[size_t(y) * kW * 2 + x] = uint8_t(x % 2 ? 128 + (y / 8) - (x / 32) + grain : 16 + (x / 2 + y) % 200 + grain);
    }
  CompressorChoice choice;
  choice.name = codec;
  VideoEncoder comp;
  std::vector<EncodedPacket> packets;
  std::string error;
  if (!comp.Start(choice, in, 29970, 1000, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The process id keeps benches running side by side out of each
  // other's file.
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaly_avi_bench_" + std::to_string(getpid()) + ".avi";
  AviStreamInfo info;
  info.handler = comp.handler();
  info.rate = 29970;
  info.suggested_buffer_size = in.biSizeImage;
  info.width = kW;
  info.height = kH;
  AviFile avi;
  int64_t bytes = 0, in_file = 0;
  for (auto _ : state) {
    // The first pass opens the file here; later passes come in after 1000 frames.
    if (!avi.IsOpen() || in_file == 1000) {
      if (avi.IsOpen()) avi.Close(nullptr);
      if (!avi.Create(path, info, comp.format(), &error)) {
        state.SkipWithError(error.c_str());
        break;
      }
      in_file = 0;
    }
    frame[size_t(in_file % kH) * kW * 2] ^= 1;  // no two frames alike
    packets.clear();
    bool ok = comp.Encode(frame.data(), &packets, &error);
    for (const EncodedPacket& p : packets) {
      int64_t got = 0;
      // After a failure the remaining packets are not written, and got stays 0 for them.
      ok = ok && avi.WriteSample(p.data, p.size, p.key, &got, &error);
      bytes += got;
    }
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    ++in_file;
  }
  avi.Close(nullptr);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
  // Throughput counts the raw input, 691200 bytes a frame, so the codecs compare directly; the
  // compressed size goes to the counter below.
  state.SetBytesProcessed(int64_t(state.iterations()) * in.biSizeImage);
  state.counters["out_bytes_per_frame"] = state.iterations() ? double(bytes) / double(state.iterations()) : 0;
}

void BM_AviUncompressedYuy2(benchmark::State& s) { WriteFrames(s, "uncompressed"); }
void BM_AviFfv1Yuy2(benchmark::State& s) { WriteFrames(s, "ffv1"); }
void BM_AviHuffyuvYuy2(benchmark::State& s) { WriteFrames(s, "huffyuv"); }
BENCHMARK(BM_AviUncompressedYuy2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AviFfv1Yuy2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AviHuffyuvYuy2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
