#include "output/avi_writer.h"

#include <cstdio>

#include "output/codec_output.h"
#include "output/output_traits.h"
#include "output/statistics.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// A failed file, format, compression or write: the message is shown and the run
// ends without "FINISH"; EndRun closes what is open, and what was written before
// stays readable.
[[noreturn]] void FailAvi(Engine& e, const std::string& message) {
  e.window->SetStatText(StatItem::Info, message);
  FailRun(e, message);
}

std::string FileName(const std::string& base, int number) {
  char suffix[24];
  // Two digits are a minimum: 1 gives ".01.avi" and 100 gives ".100.avi".
  std::snprintf(suffix, sizeof suffix, ".%02d.avi", number);
  return base + suffix;
}

// The statistics' figures as the compression side has them.
void TakeCounters(Engine& e, const EncodePipeline& pipeline) {
  const EncodeCounters c = pipeline.counters();
  FrameOutputState& o = e.frame_output_state;
  o.new_file = c.new_file ? 1 : 0;
  o.next_file_number = c.next_file_number;
  o.frames_in_file = c.frames_in_file;
  o.bytes_in_file = c.bytes_in_file;
  o.key_frames = c.key_frames;
  e.avi.files = c.files;
}

}  // namespace

uint32_t AviRate(float frame_rate, int field_operation) {
  const float scaled = frame_rate * (field_operation == kForcedFilm ? 800.0f : 1000.0f);
  // A rate of 25 gives 25000, or 20000 under forced film, to be divided by the scale of 1000. The
  // bounds keep the conversion within 32 bits, and a zero, negative or NaN rate gives 0.
  return scaled > 0.0f && scaled < 4.0e9f ? static_cast<uint32_t>(scaled) : 0;
}

void CodecOutput::Open(Engine& e, int n) {
  AviEncoder& w = avi;
  if (n != 0 && w.compressing) return;  // the compression side opens the next file
  Finish(e);
  e.avi.files.clear();
  const bool yuy2 = e.run_settings.Store_Flag == kStoreYuy2;
  const BitmapInfoHeader& input = yuy2 ? e.frame_output.yuy2_format : e.frame_output.rgb_format;
  if (n == 0 && !e.window->ChooseCompressor(input, w.choice)) EndRun(e);  // cancelled: nothing opened
  if (n != 0) FailAvi(e, "No compressor was chosen for the AVI output");
  AviStreamInfo& s = w.writer.stream;
  s = AviStreamInfo{};
  s.scale = 1000;
  s.rate = AviRate(e.seq.frame_rate, e.run_settings.Field_Operation);
  s.suggested_buffer_size = input.biSizeImage;
  s.quality = -1;
  s.width = input.biWidth;
  s.height = input.biHeight;
  std::string error;
  // A Matroska or MP4 file says how its pictures are shown; so does the stream of a
  // compressor that can (AVI files stay as they were).
  CompressorChoice choice = w.choice;
  if (container.enabled) choice.traits = ContainerVideoTraits(e);
  if (!w.compressor.Start(choice, input, s.rate, s.scale, &error)) FailAvi(e, error);
  w.compressing = true;
  s.handler = w.compressor.handler();
  w.writer.sources = SourceIdentities(e.sources);
  EncodeOptions options;
  const std::string base = e.avi.output_base;
  options.name_for = [base](int number) { return FileName(base, number); };
  options.split_bytes = e.avi.split_bytes;
  options.max_file_bytes = e.avi.max_file_bytes;
  PacketFileWriter* writer = &w.writer;
  if (container.enabled) {  // one Matroska or MP4 file, never split
    writer = &ContainerWriterFor(e, container, s.rate, s.scale);
    options.name_for = [name = container.name](int) { return name; };
    options.split_bytes = INT64_MAX;
    options.max_file_bytes = 0;
  }
  options.frame_bytes = input.biSizeImage;
  // Key frames are counted for YUY2 output only (the statistics show "N/A" for RGB).
  options.count_key_frames = yuy2;
  options.threaded = e.avi.pipelined;
  w.pipeline = std::make_unique<EncodePipeline>(w.compressor, *writer, options);
  e.frame_output_state.next_file_number = 1;
  const bool begun = w.pipeline->Begin(&error);
  TakeCounters(e, *w.pipeline);
  if (!begun) FailAvi(e, error);
}

void CodecOutput::Frame(Engine& e, const uint8_t* frame) {
  AviEncoder& w = avi;
  if (!w.pipeline) return;
  // Counted first: the file knows the frames to come before its header is written.
  if (container.enabled) CountContainerFrame(e, container);
  if (!w.pipeline->PutFrame(frame)) FailAvi(e, w.pipeline->error());
  TakeCounters(e, *w.pipeline);
}

void CodecOutput::SplitPoint(Engine& e) {
  AviEncoder& w = avi;
  if (!w.pipeline) return;
  if (!w.pipeline->SplitPoint()) FailAvi(e, w.pipeline->error());
  TakeCounters(e, *w.pipeline);
}

bool CodecOutput::Close(Engine& e) {
  SetContainerChapters(e, container);  // a DVD title's, before the file is finished
  AviEncoder& w = avi;
  if (!w.pipeline) return true;
  const bool ok = w.pipeline->Finish();
  TakeCounters(e, *w.pipeline);
  // After a failure the counters are what the file holds: the window shows them.
  if (!ok && e.window->StatisticsOpen()) UpdateStatisticsAtIPicture(e);
  e.avi.compress_seconds = w.pipeline->compress_seconds();
  e.avi.wait_seconds = w.pipeline->wait_seconds();
  if (ok) return true;
  const std::string error = w.pipeline->error();
  if (e.run.fatal_error.empty()) {
    e.run.fatal_error = error;
    e.window->SetStatText(StatItem::Info, error);
    e.window->MessageBox(error, "Error", MessageIcon::Error);
  }
  return false;
}

void CodecOutput::Finish(Engine& e) {
  AviEncoder& w = avi;
  if (w.pipeline) {
    Close(e);
    w.pipeline.reset();
    ReportContainerWarnings(e, container);
  }
  if (w.compressing) {
    w.compressor.End();
    w.compressing = false;
  }
  e.frame_output_state.new_file = 1;
}

}  // namespace tessaly
