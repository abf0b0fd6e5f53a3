// Raw yuv420p frames from stdin through the frame-output kernels to stdout:
//   convert_frames W H rgb SCALE PROGRESSIVE [RESIZE_FUNCTION OUT_W OUT_H]
//     -> bgr24, top-down (the bottom-up conversion buffer flipped on output)
//   convert_frames W H yuy2 PROGRESSIVE -> yuyv422
//   convert_frames W H yuv444 PROGRESSIVE -> yuv444p (the upsampled planes)
// Used by peer_test.sh and convert_bench.sh to hold the output against ffmpeg.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/convert/colour_convert.h"
#include "output/resize/resize.h"

using namespace tessaly;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: convert_frames W H rgb SCALE PROGRESSIVE [FN OW OH] | W H yuy2 PROGRESSIVE\n");
    return 2;
  }
  // Sizes must be positive and even because the 4:2:0 input stores chroma planes of W/2 by H/2.
  // The rgb form needs one argument more than the others, since SCALE comes before PROGRESSIVE.
  const int W = std::atoi(argv[1]), H = std::atoi(argv[2]);
  const bool rgb = std::strcmp(argv[3], "rgb") == 0;
  const bool planes444 = std::strcmp(argv[3], "yuv444") == 0;
  if (W <= 0 || H <= 0 || W % 2 || H % 2 || (rgb && argc < 6)) return 2;
  const int scale = rgb ? std::atoi(argv[4]) : 0;
  const bool progressive = std::atoi(argv[rgb ? 5 : 4]) != 0;
  // Resizing takes effect only when FN, OW and OH are all given; otherwise the output size equals
  // the input size and no scaling is requested.
  const int fn = rgb && argc >= 9 ? std::atoi(argv[6]) : 0;
  const int ow = rgb && argc >= 9 ? std::atoi(argv[7]) : W, oh = rgb && argc >= 9 ? std::atoi(argv[8]) : H;
  const ConversionGeometry g = MakeConversionGeometry(W, H, PictureSize{});
  const OutputSizes sizes{W, H, ow, oh};
  // Width is resampled before height, so an intermediate picture can be ow by H. Taking the larger
  // value of each dimension at 3 bytes per pixel covers that as well as the source and the result.
  const size_t cap = size_t(std::max(W, ow)) * std::max(H, oh) * 3;
  std::vector<uint8_t> y(W * H), cb(W * H / 4), cr(W * H / 4), cb2(W * H / 2), cr2(W * H / 2), cb4(W * H),
      cr4(W * H), conv(cap), work(cap), out(cap);
  Resizers r;
  BuildResizers(r, rgb ? 1 : 2, fn, sizes);
  ResizeBuffers b;
  b.capacity = cap;
  b.rgb_conversion = b.yuy2_conversion = conv.data();
  b.horizontal_work = b.yuy2_resize = work.data();
  b.rgb_resize = out.data();
  // Planes are read in stream order, Y then Cb then Cr. A short read of any of them ends the loop,
  // so a truncated last frame produces no output.
  while (std::fread(y.data(), 1, y.size(), stdin) == y.size() && std::fread(cb.data(), 1, cb.size(), stdin) == cb.size() &&
         std::fread(cr.data(), 1, cr.size(), stdin) == cr.size()) {
    ConvertChroma420To422(progressive, cb.data(), cb2.data(), W / 2, H);
    ConvertChroma420To422(progressive, cr.data(), cr2.data(), W / 2, H);
    if (planes444) {
      ConvertChroma422To444(cb2.data(), cb4.data(), g);
      ConvertChroma422To444(cr2.data(), cr4.data(), g);
      for (const auto* p : {&y, &cb4, &cr4}) std::fwrite(p->data(), 1, p->size(), stdout);
    } else if (rgb) {
      ConvertChroma422To444(cb2.data(), cb4.data(), g);
      ConvertChroma422To444(cr2.data(), cr4.data(), g);
      // Each call fills only the alternate rows of its own field, so both are needed before the
      // buffer is a whole picture.
      for (Field f : {Field::Top, Field::Bottom})
        ConvertFieldToRgb(f, y.data(), cb4.data(), cr4.data(), conv.data(), g, ColourCoefficientsFor(scale));
      // The result may lie in conv, work or out depending on which passes ran, so only the
      // returned pointer may be used.
      const uint8_t* res = ResizeFrame(r, 1, sizes, b);
      for (int row = oh - 1; row >= 0; --row) std::fwrite(res + size_t(row) * ow * 3, 1, size_t(ow) * 3, stdout);
    } else {
      // YUY2 is packed top-down, so unlike the RGB buffer it is written without a flip, at 2 bytes
      // per pixel.
      for (Field f : {Field::Top, Field::Bottom}) PackFieldToYuy2(f, y.data(), cb2.data(), cr2.data(), conv.data(), g);
      std::fwrite(conv.data(), 1, size_t(W) * H * 2, stdout);
    }
  }
  return 0;
}
