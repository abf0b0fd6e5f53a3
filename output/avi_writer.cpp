#include "output/avi_writer.h"

#include <cstdio>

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
  std::snprintf(suffix, sizeof suffix, ".%02d.avi", number);
  return base + suffix;
}

}  // namespace

uint32_t AviRate(float frame_rate, int field_operation) {
  const float scaled = frame_rate * (field_operation == kForcedFilm ? 800.0f : 1000.0f);
  return scaled > 0.0f && scaled < 4.0e9f ? static_cast<uint32_t>(scaled) : 0;
}

void OpenAviFile(Engine& e, int n) {
  AviWriter& w = e.avi;
  FrameOutputState& o = e.out;
  const bool yuy2 = e.settings.Store_Flag == kStoreYuy2;
  const BitmapInfoHeader& input = yuy2 ? e.output.yuy2_format : e.output.rgb_format;
  if (n == 0) {
    w.compressor.End();
    w.compressing = false;
    w.files.clear();
    if (!e.window->ChooseCompressor(input, w.choice)) EndRun(e);  // cancelled: nothing opened
    w.stream = AviStreamInfo{};
    w.stream.scale = 1000;
    w.stream.rate = AviRate(e.seq.frame_rate, e.settings.Field_Operation);
    w.stream.suggested_buffer_size = input.biSizeImage;
    w.stream.quality = -1;
    w.stream.width = input.biWidth;
    w.stream.height = input.biHeight;
    std::string error;
    if (!w.compressor.Start(w.choice, input, w.stream.rate, w.stream.scale, &error)) FailAvi(e, error);
    w.compressing = true;
    w.stream.handler = w.compressor.handler();
  }
  if (!w.compressing) FailAvi(e, "No compressor was chosen for the AVI output");
  // The compression carries on across a split; each file still starts with a key frame
  // so that it plays on its own.
  if (!w.files.empty()) w.compressor.ForceKeyFrame();
  o.new_file = 0;
  o.bytes_in_file = 0;
  const std::string name = FileName(w.output_base, o.next_file_number);
  o.next_file_number += 1;
  std::string error = CheckNotSource(name, SourceIdentities(e.sources));
  if (!error.empty() || !w.file.Create(name, w.stream, w.compressor.format(), &error)) FailAvi(e, error);
  w.files.push_back({name, 0, 0});
}

void WriteAviFrame(Engine& e, const uint8_t* frame) {
  AviWriter& w = e.avi;
  FrameOutputState& o = e.out;
  if (!w.file.IsOpen()) return;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool key = false;
  std::string error;
  if (!w.compressor.Compress(frame, &data, &size, &key, &error)) FailAvi(e, error);
  int64_t written = 0;
  if (!w.file.WriteSample(data, size, key, &written, &error)) FailAvi(e, error);
  o.frames_in_file += 1;
  // Key frames are counted for YUY2 output only (the statistics show "N/A" for RGB).
  if (e.settings.Store_Flag == kStoreYuy2 && key) o.key_frames += 1;
  o.bytes_in_file += written;
  if (!w.files.empty()) {
    w.files.back().frames += 1;
    w.files.back().bytes += written;
  }
}

bool AviSplitDue(const Engine& e) {
  const AviWriter& w = e.avi;
  if (e.out.bytes_in_file >= w.split_bytes) return true;
  if (!w.file.IsOpen()) return false;
  // Room for one more frame of the input's size, its chunk header and index entry.
  const BitmapInfoHeader& f = e.settings.Store_Flag == kStoreYuy2 ? e.output.yuy2_format : e.output.rgb_format;
  return w.file.closed_size() + int64_t(f.biSizeImage) + 24 + (1 << 20) > w.max_file_bytes;
}

bool CloseAvi(Engine& e) {
  AviWriter& w = e.avi;
  FrameOutputState& o = e.out;
  o.new_file = 1;
  o.frames_in_file = 0;
  if (!w.file.IsOpen()) return true;
  std::string error;
  if (w.file.Close(&error)) return true;
  if (e.run.fatal_error.empty()) {
    e.run.fatal_error = error;
    e.window->SetStatText(StatItem::Info, error);
    e.window->MessageBox(error, "Error", MessageIcon::Error);
  }
  return false;
}

void FinishAviOutput(Engine& e) {
  AviWriter& w = e.avi;
  if (w.file.IsOpen()) CloseAvi(e);
  if (w.compressing) {
    w.compressor.End();
    w.compressing = false;
  }
  e.out.new_file = 1;
}

}  // namespace tessaly
