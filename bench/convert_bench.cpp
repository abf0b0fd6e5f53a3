// Frame output per 720x480 4:2:0 frame: the YUY2 path, the RGB path and RGB with a
// soft-bicubic resize to 640x480, each with the detected kernels and the plain ones.
// bench/convert_bench.sh times ffmpeg's swscale on the same conversions.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "output/convert/colour_convert.h"
#include "output/frame_output.h"
#include "output/resize/resize.h"
#include "run/engine.h"
#include "video/picture.h"

namespace tessaly {
namespace {

// Each benchmark allocates its buffers and works out its geometry before the timed loop, then
// overwrites the same buffers on every iteration, so setup stays out of the figures. Two of the
// paths call the conversion stages one by one with kernels passed in; the third goes through a
// whole Engine and its output sink.
constexpr int W = 720, H = 480;

struct Frame {
  // The suffix 2 marks chroma at half width and full height, 4 marks chroma at full size. conv,
  // work and out hold three bytes a pixel (720 * 480 * 3 = 1036800).
  std::vector<uint8_t> y, cb, cr, cb2, cr2, cb4, cr4, conv, work, out;
  Frame()
      : y(W * H), cb(W * H / 4), cr(W * H / 4), cb2(W * H / 2), cr2(W * H / 2), cb4(W * H), cr4(W * H),
        conv(W * H * 3), work(W * H * 3), out(W * H * 3) {
    // The fixed seed gives every benchmark the same picture, so detected and plain kernels are
    // timed on equal input.
    std::mt19937 rng(1);
    for (auto* v : {&y, &cb, &cr})
      for (auto& b : *v) b = static_cast<uint8_t>(rng());
  }
};

void Yuy2Path(benchmark::State& st, ConvertKernels k) {
  Frame f;
  const ConversionGeometry g = MakeConversionGeometry(W, H, PictureSize{});
  for (auto _ : st) {
    ConvertChroma420To422(true, f.cb.data(), f.cb2.data(), W / 2, H, k);
    ConvertChroma420To422(true, f.cr.data(), f.cr2.data(), W / 2, H, k);
    // Both fields go into the same conv buffer, and both read the 4:2:2 planes filled just above.
    PackFieldToYuy2(Field::Top, f.y.data(), f.cb2.data(), f.cr2.data(), f.conv.data(), g, k);
    PackFieldToYuy2(Field::Bottom, f.y.data(), f.cb2.data(), f.cr2.data(), f.conv.data(), g, k);
    benchmark::DoNotOptimize(f.conv.data());
  }
}

void RgbPath(benchmark::State& st, ConvertKernels k, ResizeKernels rk, int out_width) {
  Frame f;
  const ConversionGeometry g = MakeConversionGeometry(W, H, PictureSize{});
  const ColourCoefficients c = ColourCoefficientsFor(1);
  // The height stays at 480; only the width can differ, as in 720 to 640.
  const OutputSizes s{W, H, out_width, H};
  Resizers r;
  BuildResizers(r, 1, 1, s);
  ResizeBuffers b;
  // One capacity stands for all three buffers, which Frame allocates at equal size. The pointers
  // borrow from f, so f must outlive b.
  b.capacity = f.conv.size();
  b.rgb_conversion = f.conv.data();
  b.horizontal_work = f.work.data();
  b.rgb_resize = f.out.data();
  for (auto _ : st) {
    ConvertChroma420To422(true, f.cb.data(), f.cb2.data(), W / 2, H, k);
    ConvertChroma420To422(true, f.cr.data(), f.cr2.data(), W / 2, H, k);
    // Needs the 4:2:2 planes from the two calls before it.
    ConvertChroma422To444(f.cb2.data(), f.cb4.data(), g, k);
    ConvertChroma422To444(f.cr2.data(), f.cr4.data(), g, k);
    ConvertFieldToRgb(Field::Top, f.y.data(), f.cb4.data(), f.cr4.data(), f.conv.data(), g, c, k);
    ConvertFieldToRgb(Field::Bottom, f.y.data(), f.cb4.data(), f.cr4.data(), f.conv.data(), g, c, k);
    benchmark::DoNotOptimize(ResizeFrame(r, 1, s, b, rk));
  }
}

// The whole of WriteFrame for one progressive frame without repeat flags: field
// assembly, conversion, clip and resize, as a run does it (detected kernels).
void WriteFramePath(benchmark::State& st, int store_flag, int width_reduction) {
  Engine e;
  e.seq.horizontal_size = W;
  e.seq.vertical_size = H;
  e.seq.chroma_format = 1;
  e.seq.progressive_sequence = 1;
  InitDecoderGeometry(e);
  e.settings.Store_Flag = store_flag;
  e.settings.Resize_Function = 1;
  e.settings.Picture_Size.WidthReduction = width_reduction;
  e.run.run_mode = kFullRange;
  // Nothing is stored: the sink only keeps the compiler from discarding the frame.
  e.frame_output.sink = [](const uint8_t* data, const OutputGeometry&, int) { benchmark::DoNotOptimize(data); };
  Frame f;
  uint8_t* planes[3] = {f.y.data(), f.cb.data(), f.cr.data()};
  PictureInfo info;
  info.progressive_frame = 1;
  info.field_flags = 2;
  // An untimed first frame keeps any one-time work out of the loop, which goes on from number 1.
  WriteFrame(e, planes, info, 0);
  int n = 1;
  for (auto _ : st) WriteFrame(e, planes, info, n++);
  // Read from the engine's own state, which the untimed frame has also passed through.
  st.counters["frames"] = e.frame_output_state.output_frame_count;
}

BENCHMARK_CAPTURE(WriteFramePath, yuy2, 2, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WriteFramePath, rgb, 1, 0)->Unit(benchmark::kMicrosecond);
// A reduction of 80 takes the width from 720 to 640.
BENCHMARK_CAPTURE(WriteFramePath, rgb_bicubic640, 1, 80)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(Yuy2Path, detected, Convert())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Yuy2Path, plain, ConvertKernelsPlain())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RgbPath, detected, Convert(), Resize(), W)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RgbPath, plain, ConvertKernelsPlain(), ResizeKernelsPlain(), W)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RgbPath, bicubic640_detected, Convert(), Resize(), 640)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(RgbPath, bicubic640_plain, ConvertKernelsPlain(), ResizeKernelsPlain(), 640)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly
