// Codes of the MPEG-2 video syntax where the decoder and the outputs compare
// them, and the decoder's error codes.
#pragma once

namespace tessaly {

// picture_structure
enum PictureStructure : int { kTopField = 1, kBottomField = 2, kFramePicture = 3 };
// picture_coding_type
enum PictureCodingType : int { kIPicture = 1, kPPicture = 2, kBPicture = 3 };
// chroma_format
enum ChromaFormat : int { kChroma420 = 1, kChroma422 = 2, kChroma444 = 3 };

// Errors met while decoding a picture (end codes 1..49: "V.E.!" is shown, the
// slice is left and decoding goes on at the next one).
enum DecodeError : int {
  kNoDecodeError = 0,
  kBadCoefficient = 1,         // an invalid DCT coefficient code, or a run past the block
  kBadMacroblockType = 2,
  kBadBlockPattern = 3,        // coded_block_pattern
  kBadAddressIncrement = 4,    // macroblock_address_increment
  kBadMotionType = 5,          // a motion type that does not fit the picture
  kBadSliceOrMotionCode = 10,  // no slice start code where one must be, or an invalid motion_code
};

}  // namespace tessaly
