/*
 * Passes frames to a compressor, converting them first when it takes planes rather than packed
 * pixels. Start records the pixel format, row order and size that this conversion reads, so it
 * must precede Encode.
 */
#include "output/video_encoder.h"

#include "output/convert/encoder_input.h"

namespace tessaly {

bool VideoEncoder::Start(const CompressorChoice& choice, const BitmapInfoHeader& input, uint32_t rate, uint32_t scale,
                         std::string* error) {
  yuy2_ = input.biBitCount == 16;
  // The sign of biHeight carries the row order; height_ keeps only the magnitude.
  bottom_up_ = input.biHeight > 0;
  width_ = input.biWidth;
  height_ = input.biHeight < 0 ? -input.biHeight : input.biHeight;
  return compressor_.Start(choice, input, rate, scale, error);
}

bool VideoEncoder::Encode(const uint8_t* frame, std::vector<EncodedPacket>* out, std::string* error) {
  const EncoderLayout layout = compressor_.layout();
  if (layout == EncoderLayout::Packed) return compressor_.Send(frame, out, error);
  EncoderPicture picture;
  if (!compressor_.Picture(&picture, error)) return false;
  FillEncoderPicture({frame, yuy2_, bottom_up_, width_, height_}, layout, picture);
  // Null, because the pixels are already in the picture filled above.
  return compressor_.Send(nullptr, out, error);
}

}  // namespace tessaly
