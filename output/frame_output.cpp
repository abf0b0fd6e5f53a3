#include "output/frame_output.h"

#include <cstdio>
#include <string>

#include "run/engine.h"
#include "video/slice.h"

namespace tessaly {

namespace {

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

void SetTitle(Engine& e, int width, int height) {
  char head[64];
  std::snprintf(head, sizeof head, "Tessaly - [%d / %d] ", e.reader.current_file + 1, e.sources.count());
  std::string title = head;
  if (e.reader.current_file < e.sources.count()) title += FileNamePart(e.sources.names[e.reader.current_file]);
  char size[48];
  std::snprintf(size, sizeof size, " %d x %d", width, height);
  title += size;
  title += SizeLabel(width, true);
  title += SizeLabel(height, false);
  e.window->SetTitle(title);
}

void FirstFrameSetup(Engine& e) {
  FrameOutputState& o = e.out;
  const int64_t keep_time = o.statistics_time;
  o = FrameOutputState{};
  o.statistics_time = keep_time;
  const int width = e.frames.coded_width, height = e.frames.coded_height;
  SetTitle(e, width, height);
  e.window->LayoutForPicture(width, height);
}

}  // namespace

void WriteFrame(Engine& e, uint8_t* const* frame, PictureInfo info, int n) {
  if (e.run.end_code != 0) {
    if (e.run.end_code > 49) EndRun(e);
    ShowDecodingError(e);
    e.run.end_code = 0;
  }
  if (!frame) return;
  if (e.raw_frame_sink) e.raw_frame_sink(frame, info, n);
  FrameOutputState& o = e.out;
  const int field_operation = e.settings.Field_Operation;
  if (n == 0) FirstFrameSetup(e);
  o.progressive_frame = info.progressive_frame;
  o.top_field_first = info.field_flags / 2;
  o.repeat_first_field = info.field_flags & 1;
  if (n == 0 && field_operation != 1) {
    const bool top = (o.top_field_first == 1 && field_operation == 0) ||
                     (o.top_field_first == 0 && field_operation == 2);
    e.window->SetStatText(StatItem::Info, top ? "T" : "B");
  }
  const int d = FieldPatternCheck(e.pattern, n, info.field_flags);
  if (!(field_operation == 1 && d == 0)) o.output_frame_count += 1;
  if (field_operation == 1 && d == 2) o.output_frame_count += 1;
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

}  // namespace tessaly
