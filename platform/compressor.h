// Video compressors for AVI output, on the system's codec library (which stays
// inside compressor.cpp): the choices, and frame-by-frame compression of one run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avi_file.h"

namespace tessaly {

struct ProcessorFlags;

// What a compressor choice gives (the shell's dialog and the command line fill it).
struct CompressorChoice {
  std::string name = "uncompressed";  // uncompressed, ffv1, huffyuv, mjpeg, mpeg4, h264
  int key_frame_every = 0;            // 0: the codec's default
  int data_rate = 0;                  // kilobytes per second, 0: none (bytes per second = x 1024)
  int quality = -1;                   // 0..10000, -1: the codec's default
};

struct CompressorInfo { std::string name; std::string description; uint32_t handler; bool lossless; };

// The choices this build offers (h264 only when the installed libavcodec has libx264).
std::vector<CompressorInfo> ListCompressors();
const CompressorInfo* FindCompressor(const std::string& name);  // nullptr when unknown or unavailable

// Frame-by-frame compression of one run. Input frames are exactly what the writer gives:
// BI_RGB 24-bit bottom-up BGR rows (input.biCompression 0, biBitCount 24), or packed YUY2 top-down (FourCC Y,U,Y,2, 16 bits).
// Rows are packed (width x 3 or width x 2 bytes each, no padding).
class SequenceCompressor {
 public:
  SequenceCompressor();
  ~SequenceCompressor();
  SequenceCompressor(const SequenceCompressor&) = delete;
  SequenceCompressor& operator=(const SequenceCompressor&) = delete;

  // False with a clear message when the codec is unknown/unavailable or refuses the format (e.g. odd width for a 4:2:x codec).
  bool Start(const CompressorChoice& choice, const BitmapInfoHeader& input, uint32_t rate, uint32_t scale, std::string* error);
  uint32_t handler() const;                      // stream header handler code
  const std::vector<uint8_t>& format() const;    // stream format: BITMAPINFOHEADER (+ private data) of the compressed output
  // One frame in, one compressed frame out (encoders are set up without delay: no B-frames, no lookahead, so every frame returns its data).
  // *data stays valid until the next Compress or End.
  bool Compress(const uint8_t* frame, const uint8_t** data, uint32_t* size, bool* key, std::string* error);
  // The next frame is coded as a key frame (the first of a new file after a split).
  void ForceKeyFrame();
  void End();

 private:
  struct Codec;  // the codec library's state
  std::unique_ptr<Codec> c_;
  uint32_t handler_ = 0;
  std::vector<uint8_t> format_;
};

// Row kernels that feed the encoders, plain C++ beside SSE2; one table filled
// from the processor flags.
// One YUY2 row of `width` (even) pixels into planar Y, U and V (width / 2 each).
using UnpackYuy2Fn = void (*)(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v);
// Two YUY2 rows into planar Y rows and one U and V row, each chroma sample the
// rounded-up average of the two rows' ((a + b + 1) / 2).
using UnpackYuy2PairFn = void (*)(const uint8_t* src0, const uint8_t* src1, int width, uint8_t* y0, uint8_t* y1,
                                  uint8_t* u, uint8_t* v);
struct PackKernels {
  UnpackYuy2Fn unpack_yuy2;
  UnpackYuy2PairFn unpack_yuy2_pair;
};
void UnpackYuy2Plain(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v);
void UnpackYuy2PairPlain(const uint8_t* src0, const uint8_t* src1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                         uint8_t* v);
#if defined(__x86_64__)
void UnpackYuy2Sse2(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v);
void UnpackYuy2PairSse2(const uint8_t* src0, const uint8_t* src1, int width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                        uint8_t* v);
#endif
PackKernels PackKernelsFor(const ProcessorFlags& cpu);

}  // namespace tessaly
