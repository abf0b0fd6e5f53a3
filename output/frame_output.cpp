#include "output/frame_output.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "output/output_sink.h"
#include "platform/thread_pool.h"
#include "run/engine.h"
#include "video/headers.h"
#include "video/slice.h"

namespace tessaly {

class FrameOutputStage;

namespace {

bool WantsStage(const Engine& e);

// Conversion buffers of the frame stores (allocated with them, sized for the coded
// picture): 4:2:2 chroma, 4:4:4 chroma, the RGB buffers, the YUY2 buffers, and the
// filtered luma.
enum ConversionBuffer {
  // The values index frames.conversion directly, so their order must match the way that array is
  // allocated.
  kCb422, kCr422, kCb444, kCr444, kRgbConversion, kHorizontalWork, kRgbResize, kYuy2Conversion, kYuy2Resize,
  kFilteredLuma
};

uint8_t* Buffer(Engine& e, ConversionBuffer b) { return e.frames.conversion[b].data(); }

const char* SizeLabel(int v, bool width) {
  static const char* const kWidth[] = {" [32X]", " [16X]", " [8X]", " [4X]", " [2X]", " [1X]"};
  static const char* const kHeight[] = {"[32X]", "[16X]", "[8X]", "[4X]", "[2X]", "[1X]"};
  // Tried from the largest down, so the label shows the highest listed power of two that divides
  // the size: 720 gives 16X, 1080 gives 8X, an odd number 1X.
  const int divisors[] = {32, 16, 8, 4, 2};
  int i = 0;
  while (i < 5 && (v % divisors[i]) != 0) ++i;
  return width ? kWidth[i] : kHeight[i];
}

std::string FileNamePart(const std::string& path) {
  // Both separators are accepted; a path without either is returned whole.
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
  if (!WantsStage(e)) fo.stage.reset();
  else if (!fo.stage) fo.stage = std::make_shared<FrameOutputStage>();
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

// The fields of one decoded frame as frame output takes them: the field that stands
// in before the first ("Swap Field Order"), the two fields in the order they are
// converted, and which of the three places an output frame goes out at (after the
// first field, after the second, and the repeated first field of soft pulldown).
struct FieldPlan {
  bool fill = false;
  Field fill_field = Field::Top;
  Field first = Field::Bottom, second = Field::Top;
  bool emit[3] = {};
  int emits() const { return int(emit[0]) + int(emit[1]) + int(emit[2]); }
};

// Steps the field assembly over one decoded frame (once for each time it is output).
FieldPlan PlanFields(FrameOutputState& o, int field_operation) {
  FieldPlan p;
  p.fill = o.swap_fill != 0;
  p.fill_field = o.bottom_ready ? Field::Bottom : Field::Top;
  o.swap_fill = 0;
  p.first = o.bottom_ready ? Field::Top : Field::Bottom;
  p.second = o.bottom_ready ? Field::Bottom : Field::Top;
  auto ready = [&](Field f, int at) {
    (f == Field::Top ? o.top_ready : o.bottom_ready) = 1;
    p.emit[at] = o.top_ready && o.bottom_ready;
    if (p.emit[at]) o.top_ready = o.bottom_ready = 0;
  };
  ready(p.first, 0);
  ready(p.second, 1);
  if (field_operation != kForcedFilm && o.repeat_first_field == 1)
    ready(o.top_field_first == 1 ? Field::Top : Field::Bottom, 2);
  return p;
}

// A 4:4:4 frame's chroma taken to 4:2:2 by keeping every other sample, for YUY2.
void DecimateChroma444(const uint8_t* src, uint8_t* dst, int width, int height) {
  const int half = width / 2;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < half; ++x) dst[size_t(r) * half + x] = src[size_t(r) * width + 2 * x];
}

// Converts a decoded frame field by field as the plan says, resizing each output
// frame as it is complete and handing it to `emit`. Touches the conversion buffers
// and the resizers only, so that it can run beside the decoding of the next picture.
template <class Emit>
void ConvertFrame(Engine& e, uint8_t* const* frame, bool progressive, const FieldPlan& plan, Emit&& emit) {
  FrameOutput& fo = e.frame_output;
  const FrameStores& f = e.frames;
  const ConversionGeometry& g = fo.conversion;
  const int w = f.coded_width, h = f.coded_height;
  const int store_flag = e.run_settings.Store_Flag;
  const bool rgb = store_flag != kStoreYuy2;
  const uint8_t* cb = frame[1];
  const uint8_t* cr = frame[2];
  if (f.chroma_format == kChroma420) {
    ConvertChroma420To422(progressive, frame[1], Buffer(e, kCb422), w / 2, h);
    ConvertChroma420To422(progressive, frame[2], Buffer(e, kCr422), w / 2, h);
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
  auto output = [&] {
    const uint8_t* out = ResizeFrame(fo.resizers, store_flag, SizesOf(fo.geometry), BuffersOf(e));
    if (fo.snapshot && store_flag == kStoreRgb)
      KeepSnapshot(*fo.snapshot, Buffer(e, kRgbConversion), fo.geometry.clipped_width, fo.geometry.clipped_height);
    emit(out);
  };
  // The field before the first one is not in the sources: the first frame's own.
  if (plan.fill) convert(plan.fill_field);
  convert(plan.first);
  if (plan.emit[0]) output();
  convert(plan.second);
  if (plan.emit[1]) output();
  if (plan.emit[2]) output();
}

// The output opens its (next) file before the frame that goes into it.
void OpenOutputFile(Engine& e, int n) {
  e.avi.reached = true;
  SinkOf(e).Open(e, n);
}

// An output frame at the output size goes to the window, the AVI file and the sink.
void DeliverFrame(Engine& e, const uint8_t* frame) {
  FrameOutput& fo = e.frame_output;
  const int store_flag = e.run_settings.Store_Flag;
  if (e.run.paced && e.run.run_mode == kFullRange) PaceFrame(e);
  if (e.run.display) e.window->ShowFrame(frame, fo.geometry.output_width, fo.geometry.output_height, store_flag);
  if (e.run.avi_output) SinkOf(e).Frame(e, frame);
  if (fo.sink) fo.sink(frame, fo.geometry, store_flag);
  e.frame_output_state.output_frame_count += 1;
}

void OutputFrame(Engine& e, uint8_t* const* frame, int n) {
  FrameOutputState& o = e.frame_output_state;
  if (e.run.avi_output && o.new_file) OpenOutputFile(e, n);
  const FieldPlan plan = PlanFields(o, e.run_settings.Field_Operation);
  ConvertFrame(e, frame, o.progressive_frame != 0, plan, [&e](const uint8_t* out) { DeliverFrame(e, out); });
}

// What follows the output frames of decoded frame n.
void AfterOutputFrames(Engine& e, int n) {
  e.statistics.last_coded = n + 1;
  if (e.run.run_mode == kFullRange && e.window->StatisticsOpen()) UpdateStatisticsPeriodic(e, n);
  // A file that cannot be finished at the split ends the run (its message is shown).
  if (e.run.avi_output) SinkOf(e).SplitPoint(e);
}

}  // namespace

// The frame-output stage of a Save AVI or frame-writing run: a thread of its own
// converts decoded frame k (a copy of it) while the worker decodes picture k + 1.
// The worker delivers frame k's output frames (window, compressor pipeline, sink)
// when it hands over frame k + 1 or when the run ends, in the order one thread
// would, with the field flags frame k had: the outputs are the same bytes.
class FrameOutputStage {
 public:
  FrameOutputStage() : thread_([this] { Loop(); }) {}
  ~FrameOutputStage() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FrameOutputStage(const FrameOutputStage&) = delete;
  FrameOutputStage& operator=(const FrameOutputStage&) = delete;

  void Start(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      busy_ = true;
    }
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !busy_; });
  }

  // The frame handed over, owned by the stage's thread from Start to Wait.
  bool pending = false;
  int n = 0;
  int progressive_frame = 0, top_field_first = 0, repeat_first_field = 0;
  AlignedBuffer planes[3];
  uint8_t* frame[3] = {};
  std::vector<FieldPlan> plans;
  std::vector<std::vector<uint8_t>> outputs;
  int output_count = 0;

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || busy_; });
      if (!busy_) return;
      std::function<void()> job = std::move(job_);
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool busy_ = false, quit_ = false;
  std::thread thread_;
};

void FlushFrameOutput(Engine& e) {
  FrameOutputStage* s = e.frame_output.stage.get();
  if (!s || !s->pending) return;
  s->Wait();
  s->pending = false;  // a delivery that fails ends the run: nothing is delivered twice
  // The field flags of the frame these come from, for what reads them on the way.
  FrameOutputState& o = e.frame_output_state;
  struct Flags {
    FrameOutputState& o;
    int progressive, top, repeat;
    ~Flags() {
      o.progressive_frame = progressive;
      o.top_field_first = top;
      o.repeat_first_field = repeat;
    }
  } restore{o, o.progressive_frame, o.top_field_first, o.repeat_first_field};
  o.progressive_frame = s->progressive_frame;
  o.top_field_first = s->top_field_first;
  o.repeat_first_field = s->repeat_first_field;
  for (int i = 0; i < s->output_count; ++i) DeliverFrame(e, s->outputs[size_t(i)].data());
  AfterOutputFrames(e, s->n);
}

void EndFrameOutputStage(Engine& e) {
  FlushFrameOutput(e);
  e.frame_output.stage.reset();  // its thread joined
}

namespace {

// Only beside slice threads that leave a processor free: with a slice thread on
// every processor the stage's thread takes its time from them and its copies of
// the frames cost more than the overlap gives (Save AVI uncompressed measured
// about 10% slower at 4 threads on 4 processors).
bool WantsStage(const Engine& e) {
  const int threads = DecodeThreads(e.run_settings);
  return CurrentRunThread() == RunThread::kWorker && e.run.run_mode == kFullRange && !e.frame_output.count_only &&
         (e.run.avi_output || e.frame_output.sink) && !SinkOf(e).HasContainer() && threads > 1 &&
         threads < AvailableProcessors();
}

// Hands decoded frame n, output `outputs` times, to the stage.
void StageFrame(Engine& e, uint8_t* const* frame, int n, int outputs) {
  FrameOutputStage& s = *e.frame_output.stage;
  FlushFrameOutput(e);
  FrameOutputState& o = e.frame_output_state;
  s.plans.clear();
  for (int i = 0; i < outputs; ++i) {
    if (e.run.avi_output && o.new_file) OpenOutputFile(e, n);
    s.plans.push_back(PlanFields(o, e.run_settings.Field_Operation));
  }
  int count = 0;
  for (const FieldPlan& p : s.plans) count += p.emits();
  const OutputGeometry& g = e.frame_output.geometry;
  const size_t bytes = size_t(g.output_width) * g.output_height * (e.run_settings.Store_Flag == kStoreYuy2 ? 2 : 3);
  if (s.outputs.size() < size_t(count)) s.outputs.resize(size_t(count));
  for (int i = 0; i < count; ++i) s.outputs[size_t(i)].resize(bytes);
  s.output_count = count;
  const FrameStores& f = e.frames;
  const size_t sizes[3] = {size_t(f.coded_width) * f.coded_height, size_t(f.chroma_width) * f.chroma_height,
                           size_t(f.chroma_width) * f.chroma_height};
  for (int p = 0; p < 3; ++p) {
    if (s.planes[p].size() != sizes[p]) s.planes[p].Allocate(sizes[p]);
    std::memcpy(s.planes[p].data(), frame[p], sizes[p]);
    s.frame[p] = s.planes[p].data();
  }
  s.n = n;
  s.progressive_frame = o.progressive_frame;
  s.top_field_first = o.top_field_first;
  s.repeat_first_field = o.repeat_first_field;
  s.pending = true;
  s.Start([&e, &s, bytes] {
    int next = 0;
    for (const FieldPlan& p : s.plans)
      ConvertFrame(e, s.frame, s.progressive_frame != 0, p,
                   [&](const uint8_t* out) { std::memcpy(s.outputs[size_t(next++)].data(), out, bytes); });
  });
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
  // The size is followed in two stages, so the clips and the reductions can be blamed separately.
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
  // An empty string means the size fits; otherwise the first rule broken, in the order above, is
  // the one reported.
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
      EndFrameOutputStage(e);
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
    FlushFrameOutput(e);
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
  if (e.frame_output.stage) return StageFrame(e, frame, n, outputs);
  for (int i = 0; i < outputs; ++i) OutputFrame(e, frame, n);
  AfterOutputFrames(e, n);
}

int FieldPatternCheck(FieldPatternState& s, int n, int v) {
  if (n != 0) {
    // Film with repeated fields steps through the flags 0, 1, 2, 3 and round again, so the next
    // value in that circle counts as film and anything else as video.
    if (v == (s.previous + 1) % 4)
      s.film_count += 1;
    else
      s.video_count += 1;
  } else {
    // Frame 0 has no predecessor to compare with, so it clears the state instead.
    s.locked = 0;
    s.repeat_count = s.non_repeat_count = s.film_count = s.video_count = 0;
  }
  s.previous = v;
  if (v & 1)
    s.repeat_count += 1;
  else
    s.non_repeat_count += 1;
  // Film with alternating repeats keeps the two counts close together, so a lead of one of them
  // means a correction is due. The first comes at a lead of 3, later ones at 5.
  const int threshold = s.locked ? 5 : 3;
  // With no repeats at all, the third frame is dropped, then each fifth one after it, which leaves
  // four of five. A lead of repeats gives a doubled frame below in the same way.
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
