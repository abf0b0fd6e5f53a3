// The C interface over ProjectServer. Nothing but these functions leaves the
// shared library.
#include "serve/tessaly_serve.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "serve/server.h"

using tessaly::serve::ProjectServer;
using tessaly::serve::Status;

// The handle behind the C interface. It keeps two messages, its own and the server's;
// tessaly_serve_message prefers its own, so each frame call clears that one before asking the
// server.
struct tessaly_serve {
  ProjectServer server;
  std::string message;  // for calls that fail before the server is reached
};

namespace {

// The cast works because Status lists its values in the order of the TESSALY_SERVE_* codes: kRange
// is the sixth after kOk and gives 6, TESSALY_SERVE_ERROR_RANGE. A value added to one enum needs
// its twin at the same place in the other.
int Code(Status s) { return static_cast<int>(s); }

int Argument(tessaly_serve* s, const char* what) {
  if (s) s->message = what;
  return TESSALY_SERVE_ERROR_ARGUMENT;
}

}  // namespace

extern "C" {

int tessaly_serve_open(const char* project_path, int colour_space, tessaly_serve** out) {
  if (!out) return TESSALY_SERVE_ERROR_ARGUMENT;
  *out = nullptr;
  tessaly_serve* s = new (std::nothrow) tessaly_serve;
  if (!s) return TESSALY_SERVE_ERROR_MEMORY;
  *out = s;
  if (!project_path) return Argument(s, "no project path");
  if (colour_space != TESSALY_SERVE_RGB24 && colour_space != TESSALY_SERVE_YUY2)
    return Argument(s, "unknown colour space (TESSALY_SERVE_RGB24 or TESSALY_SERVE_YUY2)");
  try {
    // colour_space goes to Open untranslated as its store flag, so the build must stop if the two
    // sets of values ever differ.
    static_assert(int{TESSALY_SERVE_RGB24} == int{tessaly::kStoreRgb} && int{TESSALY_SERVE_YUY2} == int{tessaly::kStoreYuy2});
    return Code(s->server.Open(project_path, colour_space));
  } catch (const std::bad_alloc&) {
    return TESSALY_SERVE_ERROR_MEMORY;
  }
}

void tessaly_serve_close(tessaly_serve* s) { delete s; }

int tessaly_serve_get_info(const tessaly_serve* s, tessaly_serve_info* info) {
  if (!s || !info) return TESSALY_SERVE_ERROR_ARGUMENT;
  const tessaly::serve::ServeInfo& i = s->server.info();
  *info = tessaly_serve_info{};
  info->frame_count = i.frame_count;
  info->frame_rate_num = i.rate_num;
  info->frame_rate_den = i.rate_den;
  info->width = i.width;
  info->height = i.height;
  info->colour_space = i.store_flag == tessaly::kStoreYuy2 ? TESSALY_SERVE_YUY2 : TESSALY_SERVE_RGB24;
  info->field_order = i.field_order == 't'   ? TESSALY_SERVE_TOP_FIRST
                      : i.field_order == 'b' ? TESSALY_SERVE_BOTTOM_FIRST
                                             : TESSALY_SERVE_PROGRESSIVE;
  info->frame_bytes = i.frame_bytes;
  info->source_count = i.source_count;
  info->complete = i.complete ? 1 : 0;
  // The record is filled before the status is chosen: a handle with no frames still yields the
  // values it has, along with the argument status.
  return i.frame_count > 0 ? TESSALY_SERVE_OK : TESSALY_SERVE_ERROR_ARGUMENT;
}

const char* tessaly_serve_source(const tessaly_serve* s, int i) {
  if (!s) return nullptr;
  const std::vector<std::string>& names = s->server.source_names();
  // Before a successful open the list is empty, so every index gives null. The text belongs to the
  // server; the caller must not free it.
  return i >= 0 && i < static_cast<int>(names.size()) ? names[static_cast<size_t>(i)].c_str() : nullptr;
}

int tessaly_serve_get_frame(tessaly_serve* s, int64_t n, void* buffer, size_t buffer_bytes) {
  if (!s) return TESSALY_SERVE_ERROR_ARGUMENT;
  s->message.clear();
  try {
    return Code(s->server.GetFrame(n, static_cast<uint8_t*>(buffer), buffer_bytes));
  } catch (const std::bad_alloc&) {
    return TESSALY_SERVE_ERROR_MEMORY;
  }
}

int tessaly_serve_get_frame_stride(tessaly_serve* s, int64_t n, void* buffer, size_t stride, size_t buffer_bytes) {
  if (!s) return TESSALY_SERVE_ERROR_ARGUMENT;
  s->message.clear();
  // GetFrame reads a stride of 0 as packed rows, so 0 has to be stopped here to count as an error.
  if (stride == 0) return Argument(s, "a stride of 0 bytes");
  try {
    // GetFrame takes the buffer size before the stride, the reverse of this function's parameters;
    // both are size_t, so a swap would still compile.
    return Code(s->server.GetFrame(n, static_cast<uint8_t*>(buffer), buffer_bytes, stride));
  } catch (const std::bad_alloc&) {
    return TESSALY_SERVE_ERROR_MEMORY;
  }
}

unsigned tessaly_serve_version(void) { return TESSALY_SERVE_VERSION; }

int tessaly_serve_get_properties(const tessaly_serve* s, tessaly_serve_properties* properties) {
  // size is the record's first field; a smaller value could not even hold size itself.
  if (!s || !properties || properties->size < sizeof(size_t)) return TESSALY_SERVE_ERROR_ARGUMENT;
  tessaly_serve_info info;
  const int status = tessaly_serve_get_info(s, &info);
  const tessaly::serve::ServeInfo& i = s->server.info();
  tessaly_serve_properties p{};
  p.frame_count = info.frame_count;
  p.frame_rate_num = info.frame_rate_num;
  p.frame_rate_den = info.frame_rate_den;
  p.width = info.width;
  p.height = info.height;
  p.colour_space = info.colour_space;
  p.field_order = info.field_order;
  p.frame_bytes = info.frame_bytes;
  // 720 x 480 in YUY2 gives 691200 / 480 = 1440 bytes. The height can be 0 when no project is
  // open, hence the test before dividing.
  p.row_bytes = info.height > 0 ? info.frame_bytes / size_t(info.height) : 0;
  p.source_count = info.source_count;
  p.complete = info.complete;
  p.sar_num = i.sar_num;
  p.sar_den = i.sar_den;
  p.colour_matrix = i.colour_matrix;
  p.colour_range = i.full_range ? TESSALY_SERVE_RANGE_FULL : TESSALY_SERVE_RANGE_LIMITED;
  // One frame lasts the inverse of the rate: 30000/1001 becomes 1001/30000, so frame 30 starts at
  // 1.001 seconds.
  p.time_base_num = info.frame_rate_den;
  p.time_base_den = info.frame_rate_num;
  // What both know: the caller's record may be older (shorter) or newer.
  const size_t filled = properties->size < sizeof p ? properties->size : sizeof p;
  // Set in p before the copy, because the copy overwrites the caller's size. A shorter record gets
  // the leading fields only; in a longer one the bytes past filled stay as they were.
  p.size = filled;
  std::memcpy(properties, &p, filled);
  return status;
}

const char* tessaly_serve_message(const tessaly_serve* s) {
  if (!s) return "no handle (out of memory, or a null pointer)";
  return !s->message.empty() ? s->message.c_str() : s->server.message().c_str();
}

const char* tessaly_serve_status_name(int status) {
  switch (status) {
    case TESSALY_SERVE_OK: return "ok";
    case TESSALY_SERVE_ERROR_ARGUMENT: return "argument";
    case TESSALY_SERVE_ERROR_OPEN: return "open";
    case TESSALY_SERVE_ERROR_FORMAT: return "format";
    case TESSALY_SERVE_ERROR_SOURCE: return "source";
    case TESSALY_SERVE_ERROR_MISMATCH: return "mismatch";
    case TESSALY_SERVE_ERROR_RANGE: return "range";
    case TESSALY_SERVE_ERROR_DECODE: return "decode";
    case TESSALY_SERVE_ERROR_MEMORY: return "memory";
    default: return "unknown";
  }
}

}  // extern "C"
