#include "output/frame_output.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <numeric>
#include <string>

#include "output/output_sink.h"
#include "run/engine.h"
#include "video/headers.h"
#include "video/slice.h"

namespace tessaly {

namespace {

// Conversion buffers of the frame stores (allocated with them, sized for the coded
// picture): 4:2:2 chroma, 4:4:4 chroma, the RGB buffers, the YUY2 buffers, and the
// filtered luma.
enum ConversionBuffer {
  kCb422, kCr422, kCb444, kCr444, kRgbConversion, kHorizontalWork, kRgbResize, kYuy2Conversion, kYuy2Resize,
  kFilteredLuma
};

uint8_t* Buffer(Engine& e, ConversionBuffer b) { return e.frames.conversion[b].data(); }

const char* SizeLabel(int v, bool width) {
  static const char* const kWidth[] = {" [32X]", " [16X]", " [8X]", " [4X]", " [2X]", " [1X]"};
  static const char* const kHeight[] = {"[32X]", "[16X]", "[8X]", "[4X]", "[2X]", "[1X]"};
  const int divisors[] = {32, 16, 8, 4, 2};
  int i = 0;
  while (i < 5 && (v % divisors[i]) != 0) ++i;
  return width ? kWidth[i] : kHeight[i];
}

std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

OutputSizes SizesOf(const OutputGeometry& g) {
  return {g.clipped_width, g.clipped_height, g.output_width, g.output_height};
}

ResizeBuffers BuffersOf(Engine& e) {
  ResizeBuffers b;
  const FrameStores& f = e.frames;
  b.capacity = size_t(f.coded_width) * f.coded_height * (e.run_settings.Store_Flag == kStoreYuy2 ? 2 : 3);
  b.rgb_conversion = Buffer(e, kRgbConversion);
  b.horizontal_work = Buffer(e, kHorizontalWork);
  b.rgb_resize = Buffer(e, kRgbResize);
  b.yuy2_conversion = Buffer(e, kYuy2Conversion);
  b.yuy2_resize = Buffer(e, kYuy2Resize);
  return b;
}

void FirstFrameSetup(Engine& e) {
  FrameOutputState& o = e.frame_output_state;
  const FrameOutputState before = o;
  o = FrameOutputState{};
  o.statistics_time = before.statistics_time;
  o.progressive_frame = before.progressive_frame;
  o.top_field_first = before.top_field_first;
  o.repeat_first_field = before.repeat_first_field;

  const int w = e.frames.coded_width, h = e.frames.coded_height;
  if (e.aspect_preset == kAspectAutomatic) {
    // The pending TV 4:3 is for TV pictures, whose pixels are not square; square-pixel
    // and unknown codes open Free, and so does a frame whose code makes its pixels
    // square (1920 x 1080 or 1280 x 720 at 16:9): TV 4:3 would take a 1080-line
    // picture to 816 lines, played at 2.35:1.
    const int code = e.seq.aspect_ratio_information;
    const bool tv = code >= 2 && code <= 4 && !SquarePixelFrame(e.seq.horizontal_size, e.seq.vertical_size, code);
    e.aspect_preset = tv ? kAspectTv43 : kAspectFree;
    Autosize(e.aspect_preset, w, h, code, e.run_settings.Picture_Size);
    e.run.picture_size_chosen = true;  // the front end takes it when the run has ended
  } else if (e.frame_output.autosize_at_first_frame) {
    Autosize(e.aspect_preset, w, h, e.seq.aspect_ratio_information, e.run_settings.Picture_Size);
    e.run.picture_size_chosen = true;
  }
  e.frame_output.autosize_at_first_frame = false;
  const PictureSize& p = e.run_settings.Picture_Size;
  const bool can_scale = ResamplingKernel::ForResizeFunction(e.run_settings.Resize_Function).has_value();
  PictureSize checked = p;  // without a kernel the reductions are not used
  if (!can_scale) checked.WidthReduction = checked.HeightReduction = 0;
  if (std::string problem = CheckPictureSize(checked, w, h); !problem.empty()) FailRun(e, problem);

  FrameOutput& fo = e.frame_output;
  OutputGeometry& g = fo.geometry;
  g.coded_width = g.clipped_width = g.output_width = w;
  g.coded_height = g.clipped_height = g.output_height = h;
  if (p.ClipTop || p.ClipBottom || p.ClipLeft || p.ClipRight) {
    g.clipped_width = g.output_width = w - p.ClipLeft - p.ClipRight;
    g.clipped_height = g.output_height = h - p.ClipTop - p.ClipBottom;
  }
  if (p.WidthReduction || p.HeightReduction) {
    g.output_width -= p.WidthReduction;
    g.output_height -= p.HeightReduction;
  }
  // Without a kernel (a Resize_Function from an edited file) nothing could scale the
  // picture: it keeps its clipped size.
  if (!can_scale) {
    g.output_width = g.clipped_width;
    g.output_height = g.clipped_height;
  }

  fo.conversion = MakeConversionGeometry(w, h, p);
  fo.colour = ColourCoefficientsFor(e.run_settings.YUVRGB_Scale);
  // Resizers left from an earlier picture size would not match this one.
  DiscardResizers(fo.resizers);
  BuildResizers(fo.resizers, e.run_settings.Store_Flag, e.run_settings.Resize_Function, SizesOf(g));

  e.window->SetTitle(WindowTitle(e));
  e.window->LayoutForPicture(g.output_width, g.output_height);

  BitmapInfoHeader& rgb = fo.rgb_format;
  rgb = BitmapInfoHeader{};
  rgb.biWidth = g.output_width;
  rgb.biHeight = g.output_height;
  rgb.biBitCount = 24;
  rgb.biSizeImage = uint32_t(g.output_width) * uint32_t(g.output_height) * 3;
  fo.yuy2_format = rgb;
  fo.yuy2_format.biBitCount = 16;
  fo.yuy2_format.biCompression = FourCC('Y', 'U', 'Y', '2');
  fo.yuy2_format.biSizeImage = uint32_t(g.output_width) * uint32_t(g.output_height) * 2;

  if (e.run.run_mode == kFullRange && e.run_settings.Field_Operation == kSwapFieldOrder) {
    if (o.top_field_first == 1) o.bottom_ready = 1;
    else o.top_ready = 1;
    o.swap_fill = 1;
  }
}

int64_t NowMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A paced preview waits until the frame is due at the output frame rate. A frame
// more than a quarter second late (a pause, a slow decode) starts the count afresh
// instead of a burst of frames to catch up. Stop ends the wait at once.
void PaceFrame(Engine& e) {
  FrameOutputState& o = e.frame_output_state;
  const double rate = e.output_frame_rate;
  if (rate <= 0) return;
  const int64_t now = NowMicroseconds();
  const int64_t due =
      o.pace_base_us + static_cast<int64_t>((o.output_frame_count - o.pace_base_count) * 1e6 / rate);
  if (o.pace_base_us == 0 || now - due > 250000) {
    o.pace_base_us = now;
    o.pace_base_count = o.output_frame_count;
    return;
  }
  if (due <= now) return;
  std::unique_lock<std::mutex> lock(e.run.pause_mutex);
  e.run.pause_cv.wait_for(lock, std::chrono::microseconds(due - now), [&] { return e.run.stop_request != 0; });
}

void EmitFrame(Engine& e) {
  FrameOutputState& o = e.frame_output_state;
  if (!o.top_ready || !o.bottom_ready) return;
  FrameOutput& fo = e.frame_output;
  const int store_flag = e.run_settings.Store_Flag;
  const uint8_t* frame = ResizeFrame(fo.resizers, store_flag, SizesOf(fo.geometry), BuffersOf(e));
  if (fo.snapshot && store_flag == kStoreRgb)
    KeepSnapshot(*fo.snapshot, Buffer(e, kRgbConversion), fo.geometry.clipped_width, fo.geometry.clipped_height);
  if (e.run.paced && e.run.run_mode == kFullRange) PaceFrame(e);
  if (e.run.display) e.window->ShowFrame(frame, fo.geometry.output_width, fo.geometry.output_height, store_flag);
  if (e.run.avi_output) SinkOf(e).Frame(e, frame);
  if (fo.sink) fo.sink(frame, fo.geometry, store_flag);
  o.top_ready = o.bottom_ready = 0;
  o.output_frame_count += 1;
}

// A 4:4:4 frame's chroma taken to 4:2:2 by keeping every other sample, for YUY2.
void DecimateChroma444(const uint8_t* src, uint8_t* dst, int width, int height) {
  const int half = width / 2;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < half; ++x) dst[size_t(r) * half + x] = src[size_t(r) * width + 2 * x];
}

void OutputFrame(Engine& e, uint8_t* const* frame, int n) {
  FrameOutputState& o = e.frame_output_state;
  if (e.run.avi_output && o.new_file) {
    e.avi.reached = true;
    SinkOf(e).Open(e, n);
  }
  FrameOutput& fo = e.frame_output;
  const FrameStores& f = e.frames;
  const ConversionGeometry& g = fo.conversion;
  const int w = f.coded_width, h = f.coded_height;
  const bool rgb = e.run_settings.Store_Flag != kStoreYuy2;
  const uint8_t* cb = frame[1];
  const uint8_t* cr = frame[2];
  if (f.chroma_format == kChroma420) {
    ConvertChroma420To422(o.progressive_frame != 0, frame[1], Buffer(e, kCb422), w / 2, h);
    ConvertChroma420To422(o.progressive_frame != 0, frame[2], Buffer(e, kCr422), w / 2, h);
    cb = Buffer(e, kCb422);
    cr = Buffer(e, kCr422);
  } else if (f.chroma_format == kChroma444 && !rgb) {
    DecimateChroma444(frame[1], Buffer(e, kCb422), w, h);
    DecimateChroma444(frame[2], Buffer(e, kCr422), w, h);
    cb = Buffer(e, kCb422);
    cr = Buffer(e, kCr422);
  }
  if (rgb && f.chroma_format != kChroma444) {  // a 4:4:4 frame's chroma is used as it is
    ConvertChroma422To444(cb, Buffer(e, kCb444), g);
    ConvertChroma422To444(cr, Buffer(e, kCr444), g);
    cb = Buffer(e, kCb444);
    cr = Buffer(e, kCr444);
  }
  const uint8_t* y = frame[0];
  const LuminanceValues& lum = e.run_settings.Luminance;
  if (lum.gain != 128 || lum.offset != 0) {
    ApplyLuminanceFilter(frame[0], Buffer(e, kFilteredLuma), g, lum);
    y = Buffer(e, kFilteredLuma);
  }

  auto convert = [&](Field field) {
    if (rgb) ConvertFieldToRgb(field, y, cb, cr, Buffer(e, kRgbConversion), g, fo.colour);
    else PackFieldToYuy2(field, y, cb, cr, Buffer(e, kYuy2Conversion), g);
  };
  if (o.swap_fill) {
    // The field before the first one is not in the sources: the first frame's own.
    convert(o.bottom_ready ? Field::Bottom : Field::Top);
    o.swap_fill = 0;
  }
  if (o.bottom_ready) {
    convert(Field::Top);
    o.top_ready = 1;
    EmitFrame(e);
    convert(Field::Bottom);
    o.bottom_ready = 1;
  } else {
    convert(Field::Bottom);
    o.bottom_ready = 1;
    EmitFrame(e);
    convert(Field::Top);
    o.top_ready = 1;
  }
  EmitFrame(e);
  if (e.run_settings.Field_Operation != kForcedFilm && o.repeat_first_field == 1) {
    if (o.top_field_first == 1) o.top_ready = 1;
    else o.bottom_ready = 1;
    EmitFrame(e);
  }
}

}  // namespace

bool SquarePixelFrame(int width, int height, int aspect_ratio_information) {
  const double display = aspect_ratio_information == 2   ? 4.0 / 3.0
                         : aspect_ratio_information == 3 ? 16.0 / 9.0
                         : aspect_ratio_information == 4 ? 2.21
                                                         : 0;
  if (display == 0 || width <= 0 || height <= 0) return aspect_ratio_information == 1;
  return std::abs(double(width) / height / display - 1) < 0.01;
}

std::string CheckPictureSize(const PictureSize& p, int width, int height) {
  char text[200];
  const int cw = width - p.ClipLeft - p.ClipRight, ch = height - p.ClipTop - p.ClipBottom;
  const int ow = cw - p.WidthReduction, oh = ch - p.HeightReduction;
  const char* problem = nullptr;
  // A negative reduction scales up (autosizing a square-pixel source does); the buffers
  // hold a picture of the coded size at most.
  if (p.ClipTop < 0 || p.ClipBottom < 0 || p.ClipLeft < 0 || p.ClipRight < 0)
    problem = "negative clips";
  else if (cw < 2 || ch < 2)
    problem = "the clips leave no picture";
  else if (ow < 2 || oh < 2)
    problem = "the reductions leave no picture";
  else if (ow > width || oh > height)
    problem = "the output is larger than the picture";
  else if (cw % 2 || ow % 2)
    problem = "the clipped and output widths must be even";
  if (!problem) return {};
  std::snprintf(text, sizeof text, "Picture_Size %d,%d,%d,%d,%d,%d does not fit a %d x %d picture: %s", p.ClipTop,
                p.ClipBottom, p.ClipLeft, p.ClipRight, p.WidthReduction, p.HeightReduction, width, height, problem);
  return text;
}

OutputFrameFormat OutputFormatOf(const Engine& e) {
  OutputFrameFormat f;
  FrameRateRatio(e.seq, &f.rate_num, &f.rate_den);
  const int field_operation = e.run_settings.Field_Operation;
  if (field_operation == kForcedFilm) {  // "Forced FILM": four frames of every five
    f.rate_num *= 4;
    f.rate_den *= 5;
    const int d = std::gcd(f.rate_num, f.rate_den);
    f.rate_num /= d;
    f.rate_den /= d;
  }
  const bool top = (e.frame_output_state.top_field_first == 1 && field_operation == kFieldOperationNone) ||
                   (e.frame_output_state.top_field_first == 0 && field_operation == kSwapFieldOrder);
  f.field_order = (field_operation == kForcedFilm || e.seq.progressive_sequence) ? 'p' : top ? 't' : 'b';
  return f;
}

std::string WindowTitle(const Engine& e) {
  const OutputGeometry& g = e.frame_output.geometry;
  char head[64];
  std::snprintf(head, sizeof head, "Tessaly - [%d / %d] ", e.reader.current_file + 1, e.sources.count());
  std::string title = head;
  if (e.reader.current_file < e.sources.count()) title += FileNamePart(e.sources.names[e.reader.current_file]);
  char size[48];
  std::snprintf(size, sizeof size, " %d x %d", g.output_width, g.output_height);
  title += size;
  title += SizeLabel(g.output_width, true);
  title += SizeLabel(g.output_height, false);
  if (g.output_width != g.clipped_width || g.output_height != g.clipped_height) {
    static const char* const kFilter[] = {" [Bilinear]", " [Soft Bicubic]", " [Precise Bicubic]"};
    const int r = e.run_settings.Resize_Function;
    if (r >= 0 && r <= 2) title += kFilter[r];
  }
  return title;
}

void WriteFrame(Engine& e, uint8_t* const* frame, PictureInfo info, int n) {
  if (e.run.run_mode == kSeek && !e.run.first_i && !e.run.to_last_picture &&
      (e.run.end_code == kEndOfSources || e.run.end_code == kEndOfRange)) {
    e.run.end_code = 0;
    throw EndOfSourcesReached{};  // past the last I picture: the worker shows the last picture
  }
  const bool going_to = e.range.goto_frame >= 0 && e.run.run_mode == kSeek;
  if ((e.run.to_last_picture || going_to) && e.run.end_code == kEndOfSources && e.run.first_i) {
    // The newest reference picture is the last one in display order (a Go to time
    // past the end shows it too).
    e.run.to_last_picture = false;
    e.range.goto_frame = -1;
    e.run.end_code = 0;
    WriteFrame(e, e.frames.backward, e.dec.newer, 0);
    e.run.end_code = kEndOfSources;
  }
  if (e.run.end_code != 0) {
    if (e.run.end_code > kLastDecodeError) {
      if (e.run.avi_output) SinkOf(e).Close(e);
      EndRun(e);
    }
    ShowDecodingError(e);
    e.run.end_code = 0;
  }
  if (!frame) return;
  e.range.shown_time_code = info.time_code_frame;
  if (e.run.run_mode == kFirstPicture) e.range.first_time_code = info.time_code_frame;
  if (e.raw_frame_sink) e.raw_frame_sink(frame, info, n);
  FrameOutputState& o = e.frame_output_state;
  const int field_operation = e.run_settings.Field_Operation;
  o.progressive_frame = info.progressive_frame;
  o.top_field_first = info.field_flags / 2;
  o.repeat_first_field = info.field_flags & 1;
  if (n == 0) {
    FirstFrameSetup(e);
    if (field_operation != kForcedFilm) {
      const bool top = (o.top_field_first == 1 && field_operation == kFieldOperationNone) ||
                       (o.top_field_first == 0 && field_operation == kSwapFieldOrder);
      e.window->SetStatText(StatItem::Info, top ? "T" : "B");
    }
  }
  const int d = FieldPatternCheck(e.pattern, n, info.field_flags);
  const bool film = field_operation == kForcedFilm;
  const int outputs = (film && d == 0) ? 0 : (film && d == 2) ? 2 : 1;
  if (e.frame_output.count_only) {
    o.output_frame_count += outputs;
    return;
  }
  for (int i = 0; i < outputs; ++i) OutputFrame(e, frame, n);
  e.statistics.last_coded = n + 1;
  if (e.run.run_mode == kFullRange && e.window->StatisticsOpen()) UpdateStatisticsPeriodic(e, n);
  // A file that cannot be finished at the split ends the run (its message is shown).
  if (e.run.avi_output) SinkOf(e).SplitPoint(e);
}

int FieldPatternCheck(FieldPatternState& s, int n, int v) {
  if (n != 0) {
    if (v == (s.previous + 1) % 4)
      s.film_count += 1;
    else
      s.video_count += 1;
  } else {
    s.locked = 0;
    s.repeat_count = s.non_repeat_count = s.film_count = s.video_count = 0;
  }
  s.previous = v;
  if (v & 1)
    s.repeat_count += 1;
  else
    s.non_repeat_count += 1;
  const int threshold = s.locked ? 5 : 3;
  if (s.non_repeat_count - s.repeat_count == threshold) {
    s.repeat_count = s.non_repeat_count = 0;
    s.locked = 1;
    return 0;
  }
  if (s.repeat_count - s.non_repeat_count == threshold) {
    s.repeat_count = s.non_repeat_count = 0;
    s.locked = 1;
    return 2;
  }
  return 1;
}

RunOutcome RedrawFrame(Engine& e) {
  if (!e.run.worker_started || !WorkerEnded(e) || !e.frames.allocated()) return {};
  if (e.aspect_preset != kAspectAutomatic) {
    const std::string problem = CheckPictureSize(e.settings.Picture_Size, e.frames.coded_width, e.frames.coded_height);
    if (!problem.empty()) {
      e.window->MessageBox(problem, "Error", MessageIcon::Error);
      return {RunEnd::kFailed, problem};
    }
  }
  // No worker runs: the redraw shows the front end's settings as they are now.
  e.run_settings = e.settings;
  e.run.end_code = 0;
  e.run.display = 1;
  return CatchRunEnd(e, RunThread::kRedraw, [&e] { WriteFrame(e, e.frames.backward, e.dec.newer, 0); });
}

}  // namespace tessaly
