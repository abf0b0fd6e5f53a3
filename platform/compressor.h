// Video compressors, on the system's codec library (which stays inside
// compressor.cpp): the choices, and the compression of one run's frames into
// packets. Nothing here knows the file the packets go to.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/avi_file.h"
#include "platform/video_traits.h"

namespace tessaly {

// What a compressor choice gives (the shell's dialog and the command line fill it).
struct CompressorChoice {
  std::string name = "uncompressed";  // uncompressed, ffv1, huffyuv, mjpeg, mpeg4, h264
  int key_frame_every = 0;            // 0: the codec's default
  int data_rate = 0;                  // kilobytes per second, 0: none (bytes per second = x 1024)
  int quality = -1;                   // 0..10000, -1: the codec's default
  std::string preset{};               // the encoder's speed preset (h264: x264's, "" = "medium")
  int threads = 0;                    // threads of the encoder, 0: as many as the machine has
  // What the stream itself says of its pictures where the codec can say it
  // (aspect, colour; H.264 also its field order and the rows it hides). Unknown
  // for AVI files, which keep the codec's defaults.
  VideoTraits traits{};
};

// x264's speed presets, fastest first.
const std::vector<std::string>& CompressorPresets();

struct CompressorInfo {
  std::string name;
  std::string description;
  uint32_t handler;
  bool lossless;
  bool presets = false;  // takes CompressorPresets() (CompressorChoice::preset)
};

// The choices this build offers (h264 only when the installed libavcodec has libx264).
std::vector<CompressorInfo> ListCompressors();
const CompressorInfo* FindCompressor(const std::string& name);  // nullptr when unknown or unavailable

// The layout a compressor takes its pictures in. Packed: the input frames as they
// come; the others are planes (Y, U, V; G, B, R for Gbrp; one packed plane for the
// RGB layouts) that the caller fills.
enum class EncoderLayout { Packed, Yuv422p, Yuv420p, Bgr24, Rgb24, Bgr0, Bgra, Gbrp };

struct EncoderPicture {
  uint8_t* plane[3] = {};
  int stride[3] = {};
};

// One compressed frame. `data` stays valid until the next Send, Drain or End.
struct EncodedPacket {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  int64_t pts = 0;  // in frames from the start of the sequence
  int64_t dts = 0;
  bool key = false;
};

// Compression of one run. Input frames are exactly what the writer gives: BI_RGB
// 24-bit bottom-up BGR rows (input.biCompression 0, biBitCount 24), or packed YUY2
// top-down (FourCC Y,U,Y,2, 16 bits). Rows are packed (width x 3 or width x 2
// bytes each, no padding).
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
  EncoderLayout layout() const;

  // The picture the next frame goes into (any layout but Packed); valid until Send.
  bool Picture(EncoderPicture* picture, std::string* error);
  // Compresses the next frame: `frame` for the Packed layout, else the filled
  // Picture(). Appends the packets that came out, in decode order: none while the
  // encoder still looks ahead (the frame is owed), several when it catches up.
  bool Send(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error);
  // Ends the sequence: appends every owed packet. Restart begins the next one (the
  // same settings, from a key frame, decodable on its own).
  bool Drain(std::vector<EncodedPacket>* out, std::string* error);
  bool Restart(std::string* error);
  // Frames sent whose packets have not come out yet.
  int64_t owed() const;
  void End();

 private:
  struct Codec;  // the codec library's state
  bool Open(std::string* error);
  std::unique_ptr<Codec> c_;
  CompressorChoice choice_;
  BitmapInfoHeader input_;
  uint32_t rate_ = 0, scale_ = 0;
  uint32_t handler_ = 0;
  std::vector<uint8_t> format_;
};

}  // namespace tessaly
