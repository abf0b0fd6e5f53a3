#include "video/headers.h"

#include "video/picture.h"

#include <cmath>
#include <cstring>

#include "input/bitstream.h"
#include "platform/clock.h"
#include "output/frame_output.h"
#include "run/engine.h"

namespace tessaly {

// Raster positions count along rows of eight, so zigzag position 2 maps to 8, the first column of
// the second row.
const uint8_t kScanTable[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63}};

const uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Indexed by the 5-bit quantiser code when q_scale_type is set. Code 31 gives 112 here, against 62
// by the linear rule of code * 2.
const uint8_t kNonLinearQuantiserScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                              14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44,
                                              48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Indexed by the 4-bit frame_rate_code. Codes without a rate hold 0 or -1, so the computed frame
// rate is not positive; users test for that.
const double kFrameRateTable[16] = {0.0,  23.976023976023978, 24.0, 25.0, 29.97002997002997, 30.0,
                                    50.0, 59.94005994005994,  60.0, -1.0, -1.0,             -1.0,
                                    -1.0, -1.0,               -1.0, -1.0};

namespace {

// Matrix values arrive in zigzag order whatever scan the picture's coefficients use, hence the
// fixed scan 0. They are stored in raster order. b is an optional second destination for the same
// values and may be null.
void ReadMatrix(Bitstream& bs, uint8_t* a, uint8_t* b) {
  for (int k = 0; k < 64; ++k) {
    const uint8_t v = static_cast<uint8_t>(GetBits(bs, 8));
    a[kScanTable[0][k]] = v;
    if (b) b[kScanTable[0][k]] = v;
  }
}

// Each 1 bit announces one more byte; the 0 bit that ends the list is consumed too.
void SkipExtraInformation(Bitstream& bs) {
  while (GetBits(bs, 1)) FlushBits(bs, 8);
}

// Relies on ParseSequenceHeader having stored the low size bits and frame_rate_code already.
void SequenceExtension(Engine& e) {
  Bitstream& bs = e.bs;
  SequenceState& s = e.seq;
  FlushBits(bs, 8);  // profile_and_level_indication
  s.progressive_sequence = static_cast<int>(GetBits(bs, 1));
  s.chroma_format = static_cast<int>(GetBits(bs, 2));
  const int hext = static_cast<int>(GetBits(bs, 2));
  const int vext = static_cast<int>(GetBits(bs, 2));
  FlushBits(bs, 12);  // bit_rate_extension
  FlushBits(bs, 1);   // marker_bit
  FlushBits(bs, 8);   // vbv_buffer_size_extension
  FlushBits(bs, 1);   // low_delay
  const int n = static_cast<int>(GetBits(bs, 2));
  const int d = static_cast<int>(GetBits(bs, 5));
  // The extension supplies bits 12 and 13 of each size. Masking first keeps a repeated extension
  // from piling up old high bits: low part 1024 with hext 1 gives 5120.
  s.horizontal_size = (s.horizontal_size & 0xFFF) | (hext << 12);
  s.vertical_size = (s.vertical_size & 0xFFF) | (vext << 12);
  // Code 4 (29.97) with n = 1 and d = 0 gives 59.94. Adding 1 to d also rules out a division by
  // zero.
  s.frame_rate = static_cast<float>((n + 1) * kFrameRateTable[s.frame_rate_code & 15] / (d + 1));
  e.sequence_extensions += 1;
}

void SequenceDisplayExtension(Engine& e) {
  Bitstream& bs = e.bs;
  FlushBits(bs, 3);  // video_format
  if (GetBits(bs, 1)) {
    e.seq.colour_primaries = static_cast<int>(GetBits(bs, 8));
    e.seq.transfer_characteristics = static_cast<int>(GetBits(bs, 8));
    e.seq.matrix_coefficients = static_cast<int>(GetBits(bs, 8));
  }
  // The display width and height, 14 bits each with a marker bit between them, are not used.
  FlushBits(bs, 14);
  FlushBits(bs, 1);
  FlushBits(bs, 14);
}

// The order of the four loads matters: a luma matrix also replaces its chroma counterpart, and a
// chroma matrix that follows then overrides that copy.
void QuantMatrixExtension(Engine& e) {
  Bitstream& bs = e.bs;
  SequenceState& s = e.seq;
  if (GetBits(bs, 1)) ReadMatrix(bs, s.intra_quantiser_matrix, s.chroma_intra_quantiser_matrix);
  if (GetBits(bs, 1)) ReadMatrix(bs, s.non_intra_quantiser_matrix, s.chroma_non_intra_quantiser_matrix);
  if (GetBits(bs, 1)) ReadMatrix(bs, s.chroma_intra_quantiser_matrix, nullptr);
  if (GetBits(bs, 1)) ReadMatrix(bs, s.chroma_non_intra_quantiser_matrix, nullptr);
}

void CopyrightExtension(Bitstream& bs) {
  FlushBits(bs, 32);
  FlushBits(bs, 32);
  FlushBits(bs, 20);
}

// Skips the frame centre offsets, two 17-bit groups (16 bits and a marker) for each. Their number
// depends on flags from the picture coding extension, which must have been parsed before. An
// interlaced frame picture with repeat_first_field has 3, so 102 bits are skipped.
void PictureDisplayExtension(Engine& e) {
  const PictureState& p = e.pic;
  int count;
  if (e.seq.progressive_sequence) {
    count = (p.repeat_first_field && p.top_field_first) ? 3 : p.repeat_first_field ? 2 : 1;
  } else {
    count = p.picture_structure != kFramePicture ? 1 : p.repeat_first_field ? 3 : 2;
  }
  for (int i = 0; i < count; ++i) {
    FlushBits(e.bs, 17);
    FlushBits(e.bs, 17);
  }
}

void PictureCodingExtension(Engine& e) {
  Bitstream& bs = e.bs;
  PictureState& p = e.pic;
  // The first index is the direction (forward, backward), the second the component (horizontal,
  // vertical).
  p.f_code[0][0] = static_cast<int>(GetBits(bs, 4));
  p.f_code[0][1] = static_cast<int>(GetBits(bs, 4));
  p.f_code[1][0] = static_cast<int>(GetBits(bs, 4));
  p.f_code[1][1] = static_cast<int>(GetBits(bs, 4));
  p.intra_dc_precision = static_cast<int>(GetBits(bs, 2));
  p.picture_structure = static_cast<int>(GetBits(bs, 2));
  p.top_field_first = static_cast<int>(GetBits(bs, 1));
  p.frame_pred_frame_dct = static_cast<int>(GetBits(bs, 1));
  p.concealment_motion_vectors = static_cast<int>(GetBits(bs, 1));
  p.q_scale_type = static_cast<int>(GetBits(bs, 1));
  p.intra_vlc_format = static_cast<int>(GetBits(bs, 1));
  p.alternate_scan = static_cast<int>(GetBits(bs, 1));
  p.repeat_first_field = static_cast<int>(GetBits(bs, 1));
  FlushBits(bs, 1);  // chroma_420_type
  p.progressive_frame = static_cast<int>(GetBits(bs, 1));
  const int composite = static_cast<int>(GetBits(bs, 1));
  e.info.progressive_frame = p.progressive_frame;
  // Packs two flags into 0 to 3: bit 1 is top_field_first, bit 0 repeat_first_field.
  e.info.field_flags = p.top_field_first * 2 + p.repeat_first_field;
  // The composite display fields are 20 bits in all and must be consumed, though nothing is kept.
  if (composite) {
    FlushBits(bs, 1);
    FlushBits(bs, 3);
    FlushBits(bs, 1);
    FlushBits(bs, 7);
    FlushBits(bs, 8);
  }
}

void GroupOfPicturesHeader(Engine& e) {
  FlushBits(e.bs, 1);  // drop_frame_flag: the frames are counted as the codes run
  const int hours = static_cast<int>(GetBits(e.bs, 5));
  const int minutes = static_cast<int>(GetBits(e.bs, 6));
  FlushBits(e.bs, 1);  // marker
  const int seconds = static_cast<int>(GetBits(e.bs, 6));
  const int pictures = static_cast<int>(GetBits(e.bs, 6));
  // Rounded to whole frames per second, since the time code counts at the nominal rate: 29.97
  // becomes 30, and 00:01:00:02 becomes frame 60 * 30 + 2 = 1802. Without a positive rate the
  // result is -1, which PictureHeader passes on as unknown.
  const int rate = static_cast<int>(e.seq.frame_rate + 0.5f);
  e.seq.gop_time_code_frame =
      rate > 0 ? ((int64_t{hours} * 60 + minutes) * 60 + seconds) * rate + pictures : int64_t{-1};
  FlushBits(e.bs, 2);  // closed_gop, broken_link
  ParseExtensionsAndUserData(e);
}

// At an I picture: where it lies, the trackbar, the end of the range.
void RecordIPicture(Engine& e) {
  SectorReader& r = e.reader;
  const int file = r.current_file;
  const int64_t pos = FilePosition(e, file);
  const int64_t total = e.sources.total_size;
  if (total > 0) e.window->SetTrackbarPosition(TrackbarValue(AddSizes(r.current_file_base, pos), total));
  int info_file = file;
  // Steps two sectors back from the sector of the read position: sector 10 gives 8. A negative
  // result falls back to the last sector of the previous file, or to sector 0 when there is none.
  int64_t sector = pos / kSectorSize - 2;
  if (sector < 0) {
    if (file >= 1) {
      info_file = file - 1;
      sector = e.sources.sizes[info_file] / kSectorSize - 1;
      if (sector < 0) sector = 0;
    } else {
      sector = 0;
    }
  }
  e.info.file = info_file;
  e.info.set_sector(sector);
  NoteCellAtIPicture(e);
  if (e.run.run_mode == kFullRange) {
    e.range.current_picture_file = info_file;
    e.range.current_picture_sector = sector;
    if (total > 0) {
      // The position can lie outside the range, so the percentage is clamped to 0 to 100 below; an
      // empty span counts as 100.
      const int64_t done = r.current_file_base + pos - e.range.absolute_start;
      const int64_t span = e.range.absolute_end - e.range.absolute_start;
      const double percent = span > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(span) : 100.0;
      e.window->RunProgress(percent < 0 ? 0 : percent > 100 ? 100 : percent,
                            e.run.start_time ? NowMilliseconds() - e.run.start_time : 0);
    }
  }
  // At or past the end offset in the last file of the range, the end code is set first, then the
  // held picture goes out before WriteFrame is called with a null picture.
  if (file == e.range.end.file && pos >= e.range.end.offset) {
    e.run.end_code = kEndOfRange;
    OutputHeldPicture(e);
    WriteFrame(e, nullptr, e.info, 0);
  }
  if (e.window->StatisticsOpen()) UpdateStatisticsAtIPicture(e);
}

void PictureHeader(Engine& e) {
  Bitstream& bs = e.bs;
  e.pic.temporal_reference = static_cast<int>(GetBits(bs, 10));
  e.pic.picture_coding_type = static_cast<int>(GetBits(bs, 3));
  e.info.picture_coding_type = e.pic.picture_coding_type;
  // temporal_reference is the display position within the group, so group frame 1802 and reference
  // 5 give 1807, even though pictures arrive in coding order.
  e.info.time_code_frame =
      e.seq.gop_time_code_frame >= 0 ? e.seq.gop_time_code_frame + e.pic.temporal_reference : int64_t{-1};
  const int type = e.pic.picture_coding_type;
  // Called after the type and time code are in e.info, because RecordIPicture may pass e.info to
  // WriteFrame.
  if (type == 1) RecordIPicture(e);
  FlushBits(bs, 16);  // vbv_delay
  // P and B pictures carry a 4-bit forward vector field and B pictures a backward one as well.
  // They are skipped; the f_code values kept come from the picture coding extension.
  if (type == 2 || type == 3) FlushBits(bs, 4);
  if (type == 3) FlushBits(bs, 4);
  SkipExtraInformation(bs);
  ParseExtensionsAndUserData(e);
}

}  // namespace

void GetHeader(Engine& e) {
  Bitstream& bs = e.bs;
  for (;;) {
    NextHeaderStartCode(bs);
    const uint32_t code = GetBits(bs, 32);
    if (code == 0x100) {
      e.reader.sectors_without_picture = 0;
      PictureHeader(e);
      const int type = e.pic.picture_coding_type;
      if (type >= kIPicture && type <= kBPicture) e.stats.pictures[type] += 1;
      return;
    }
    if (code == 0x1B3) {
      ParseSequenceHeader(e);
    } else if (code == 0x1B8) {
      GroupOfPicturesHeader(e);
    }
  }
}

void ParseSequenceHeader(Engine& e) {
  Bitstream& bs = e.bs;
  SequenceState& s = e.seq;
  // Overwrites the whole size, so high bits from an earlier sequence extension are gone until the
  // next one adds them again.
  s.horizontal_size = static_cast<int>(GetBits(bs, 12));
  s.vertical_size = static_cast<int>(GetBits(bs, 12));
  s.aspect_ratio_information = static_cast<int>(GetBits(bs, 4));
  s.frame_rate_code = static_cast<int>(GetBits(bs, 4));
  s.colour_primaries = s.transfer_characteristics = s.matrix_coefficients = 0;  // until its display extension
  FlushBits(bs, 18);
  FlushBits(bs, 1);
  FlushBits(bs, 10);
  FlushBits(bs, 1);
  if (GetBits(bs, 1))
    ReadMatrix(bs, s.intra_quantiser_matrix, nullptr);
  else
    std::memcpy(s.intra_quantiser_matrix, kDefaultIntraMatrix, 64);
  if (GetBits(bs, 1))
    ReadMatrix(bs, s.non_intra_quantiser_matrix, nullptr);
  else
    std::memset(s.non_intra_quantiser_matrix, 16, 64);
  // Chroma starts as a copy of luma. This must come before the extensions are parsed, or it would
  // undo a chroma matrix loaded there.
  std::memcpy(s.chroma_intra_quantiser_matrix, s.intra_quantiser_matrix, 64);
  std::memcpy(s.chroma_non_intra_quantiser_matrix, s.non_intra_quantiser_matrix, 64);
  ParseExtensionsAndUserData(e);
}

void ParseExtensionsAndUserData(Engine& e) {
  Bitstream& bs = e.bs;
  NextStartCode(bs);
  for (;;) {
    // Only peeks, so a start code that is neither extension nor user data stays in the stream for
    // the caller's next read.
    const uint32_t code = ShowBits(bs, 32);
    if (code == 0x1B5) {
      FlushBits(bs, 32);
      switch (GetBits(bs, 4)) {
        case 1: SequenceExtension(e); break;
        case 2: SequenceDisplayExtension(e); break;
        case 3: QuantMatrixExtension(e); break;
        case 4: CopyrightExtension(bs); break;
        case 7: PictureDisplayExtension(e); break;
        case 8: PictureCodingExtension(e); break;
        default: break;
      }
      // Skips whatever the reader left, including the whole body of an extension with an unhandled
      // id.
      NextStartCode(bs);
    } else if (code == 0x1B2) {
      FlushBits(bs, 32);
      NextStartCode(bs);
    } else {
      return;
    }
  }
}

int ParseSliceHeader(Bitstream& bs, int vertical_size, int q_scale_type, int* quantiser_scale) {
  const int extension = vertical_size > 2800 ? static_cast<int>(GetBits(bs, 3)) : 0;
  // Code 10 gives a scale of 20 by the linear rule and 12 from the table.
  const int code = static_cast<int>(GetBits(bs, 5));
  *quantiser_scale = q_scale_type ? kNonLinearQuantiserScale[code] : code * 2;
  if (GetBits(bs, 1)) {
    FlushBits(bs, 1);
    FlushBits(bs, 7);
    SkipExtraInformation(bs);
  }
  return extension;
}

void FrameRateRatio(const SequenceState& s, int* num, int* den) {
  static const int kRates[9][2] = {{0, 0},    {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                   {30, 1},   {50, 1},       {60000, 1001}, {60, 1}};
  const int code = s.frame_rate_code;
  // The exact ratio is used only if the extension left the rate unchanged; the tolerance absorbs
  // float rounding. Code 4 doubled to 59.94 fails the test and becomes 59940/1000.
  if (code >= 1 && code <= 8 &&
      std::fabs(double(kRates[code][0]) / kRates[code][1] - double(s.frame_rate)) < 1e-3) {
    *num = kRates[code][0], *den = kRates[code][1];
  } else {
    *num = static_cast<int>(std::lround(double(s.frame_rate) * 1000.0));
    *den = 1000;
    // A zero or negative rate, as from a code without a rate, falls back to 25 frames per second.
    if (*num <= 0) *num = 25000;
  }
}

}  // namespace tessaly
