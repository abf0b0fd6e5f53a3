/*
 * Sizes the frame stores from the sequence state, decodes pictures into them one at a time and
 * hands complete frames on in display order. InitDecoderGeometry has to run first, because later
 * steps only move pointers into the planes it allocates. In a full run DecodePicture writes a B
 * frame once it is complete, but a reference frame only when the next one is. DecoderState carries
 * that delay between calls, and OutputHeldPicture uses it to write the final reference frame.
 */
#include "video/picture.h"

#include <cstdio>

#include "output/frame_output.h"
#include "project/project_file.h"
#include "run/engine.h"
#include "video/slice.h"

namespace tessaly {

void FrameStores::Release() {
  for (auto& frame : planes)
    for (auto& plane : frame) plane.Release();
  for (auto& b : conversion) b.Release();
  // These point into the buffers just released, so they must not outlive them.
  for (int p = 0; p < 3; ++p) forward[p] = backward[p] = auxiliary[p] = current[p] = nullptr;
  mb_columns = mb_rows = coded_width = coded_height = 0;
  chroma_width = chroma_height = blocks_per_macroblock = 0;
  chroma_format = 1;
}

// Largest coded picture the frame stores are made for; beyond it a corrupt or
// hostile sequence header would ask for gigabytes.
constexpr int kMaxCodedDimension = 4096;

void InitDecoderGeometry(Engine& e) {
  FlushFrameOutput(e);  // the stage converts with the buffers of the old size
  const SequenceState& s = e.seq;
  FrameStores& f = e.frames;
  f.Release();
  f.mb_columns = (s.horizontal_size + 15) / 16;
  // An interlaced sequence needs an even row count so that each field gets whole macroblock rows:
  // 240 lines give 15 rows if progressive, otherwise 2 * (271 / 32) = 16.
  f.mb_rows = s.progressive_sequence ? (s.vertical_size + 15) / 16 : 2 * ((s.vertical_size + 31) / 32);
  f.coded_width = 16 * f.mb_columns;
  f.coded_height = 16 * f.mb_rows;
  // The limit applies to the rounded size: width 4090 becomes 4096 and passes, 4097 becomes 4112
  // and fails.
  if (f.coded_width <= 0 || f.coded_height <= 0 || f.coded_width > kMaxCodedDimension ||
      f.coded_height > kMaxCodedDimension) {
    char text[128];
    std::snprintf(text, sizeof text, "Unsupported picture size %d x %d", s.horizontal_size, s.vertical_size);
    f.Release();
    FailRun(e, text);
  }
  const int w = f.coded_width, h = f.coded_height;
  switch (s.chroma_format) {
    case 3: f.chroma_width = w; f.chroma_height = h; f.blocks_per_macroblock = 12; f.chroma_format = 3; break;
    case 2: f.chroma_width = w / 2; f.chroma_height = h; f.blocks_per_macroblock = 8; f.chroma_format = 2; break;
    default:  // 4:2:0, and streams without a sequence extension
      f.chroma_width = w / 2; f.chroma_height = h / 2; f.blocks_per_macroblock = 6; f.chroma_format = 1; break;
  }
  const size_t luma = size_t(w) * h, chroma = size_t(f.chroma_width) * f.chroma_height;
  for (auto& frame : f.planes) {
    frame[0].Allocate(2 * luma);
    frame[1].Allocate(2 * chroma);
    frame[2].Allocate(2 * chroma);
  }
  for (int p = 0; p < 3; ++p) {
    f.backward[p] = f.planes[0][p].data();
    f.forward[p] = f.planes[1][p].data();
    f.auxiliary[p] = f.planes[2][p].data();
    f.current[p] = f.backward[p];
  }
  const size_t sizes[10] = {luma / 2, luma / 2, luma, luma, luma * 3, luma * 3, luma * 3, luma * 2, luma * 2, luma};
  for (int i = 0; i < 10; ++i) f.conversion[i].Allocate(sizes[i]);
}

namespace {

// A Go to time run has not reached its picture yet (pictures without time codes
// end it at once).
bool BeforeGoToFrame(const Engine& e, const PictureInfo& info) {
  const RunRange& r = e.range;
  return r.goto_frame >= 0 && e.run.run_mode == kSeek && info.time_code_frame >= 0 && r.first_time_code >= 0 &&
         info.time_code_frame - r.first_time_code < r.goto_frame;
}

// A new reference frame overwrites the older reference, and the previous one becomes forward. A
// second field must not swap again, or its two fields would land in different stores. B pictures
// use the auxiliary store and leave both references intact.
void RotateFrameStores(Engine& e) {
  FrameStores& f = e.frames;
  const PictureState& p = e.pic;
  for (int i = 0; i < 3; ++i) {
    if (p.picture_coding_type == kBPicture) {
      f.current[i] = f.auxiliary[i];
    } else {
      if (!e.dec.second_field) std::swap(f.forward[i], f.backward[i]);
      f.current[i] = f.backward[i];
    }
    // Bottom field lines start one line down. The offset cannot build up, since current is set
    // afresh above.
    if (p.picture_structure == kBottomField) f.current[i] += i == 0 ? f.coded_width : f.chroma_width;
  }
}

}  // namespace

void DecodePicture(Engine& e) {
  const PictureState& p = e.pic;
  DecoderState& d = e.dec;
  // Clears the state left by an unpaired field, which would otherwise suppress the swap for this
  // frame.
  if (p.picture_structure == kFramePicture) d.second_field = 0;
  const bool reference = p.picture_coding_type != kBPicture;
  const bool frame_complete = p.picture_structure == kFramePicture || d.second_field;
  if (reference) {
    d.older = d.newer;
    d.newer = e.info;
    if (!d.second_field) {
      // Set before decoding, so a picture cut short leaves it true and OutputHeldPicture knows the
      // stores have already rotated.
      d.reference_open = true;
      d.open_damaged = false;
      d.open_info = e.info;
    }
  }
  if (e.run.project_writing) {
    WriteProjectPicture(e);
  } else if (e.run.pre_scale) {
    // Only the bookkeeping below.
  } else if (e.run.to_last_picture) {
    // On the way to the last picture only the reference pictures are decoded.
    if (p.picture_coding_type != kBPicture) {
      RotateFrameStores(e);
      d.macroblock_limit = e.frames.mb_columns * e.frames.mb_rows;
      if (p.picture_structure != kFramePicture) d.macroblock_limit >>= 1;
      DecodeSlices(e);
    }
  } else {
    RotateFrameStores(e);
    d.macroblock_limit = e.frames.mb_columns * e.frames.mb_rows;
    if (p.picture_structure != kFramePicture) d.macroblock_limit >>= 1;
    const uint32_t markers = e.stats.ve_markers;
    DecodeSlices(e);
    // Only ever set here, so an error in the first field still marks the frame after a good second
    // field.
    if (reference && (e.stats.ve_markers != markers || (e.run.end_code > 0 && e.run.end_code <= kLastDecodeError)))
      d.open_damaged = true;
    if (d.frame_counter == 0 || !frame_complete) {
      if (frame_complete && e.run.run_mode != kFullRange && !BeforeGoToFrame(e, d.newer)) {
        WriteFrame(e, e.frames.backward, d.newer, 0);
        EndRun(e);
      }
    } else if (e.run.run_mode != kFullRange) {
      // Go to time on its way: the first picture (in display order) at or past the
      // frame asked for is shown.
      const bool b = p.picture_coding_type == kBPicture;
      const PictureInfo shown = b ? e.info : d.older;
      if (!BeforeGoToFrame(e, shown)) {
        WriteFrame(e, b ? e.frames.auxiliary : e.frames.forward, shown, 0);
        EndRun(e);
      }
    } else {
      const int n = d.frame_counter - 1;
      if (p.picture_coding_type == kBPicture)
        WriteFrame(e, e.frames.auxiliary, e.info, n);
      else
        WriteFrame(e, e.frames.forward, d.older, n);
    }
  }
  if (reference && frame_complete) {
    d.held = true;
    d.held_damaged = d.open_damaged;
    d.held_info = d.open_info;
    d.reference_open = false;
  }
  if (p.picture_structure != kFramePicture) d.second_field ^= 1;
  // A field pair counts once: second_field is 1 after its first field and 0 again after its
  // second.
  if (!d.second_field) d.frame_counter += 1;
}

void OutputHeldPicture(Engine& e) {
  DecoderState& d = e.dec;
  const RunControl& run = e.run;
  if (run.run_mode != kFullRange || !d.held || run.pre_scale) return;
  d.held = false;
  if (run.project_writing) {
    WriteProjectHeld(e, d.held_info);
    return;
  }
  if (d.held_damaged) return;
  // A reference frame begun since is not complete: the held one is the forward
  // reference now.
  uint8_t* const* frame = d.reference_open ? e.frames.forward : e.frames.backward;
  // The write starts with a clear end_code. Done puts the old code back even if WriteFrame
  // unwinds, unless the write set a new one.
  const int code = e.run.end_code;
  e.run.end_code = 0;
  d.flushing = true;
  struct Done {
    Engine& e;
    int code;
    ~Done() {
      e.dec.flushing = false;
      if (e.run.end_code == 0) e.run.end_code = code;
    }
  } done{e, code};
  WriteFrame(e, frame, d.held_info, d.frame_counter - 1);
}

}  // namespace tessaly
