/*
 * Opens a project through the tessaly_serve C interface and writes a run of its frames to a file
 * or to standard output. The handle must be closed on each way out after the open, and messages
 * must be taken from it before that. The output is opened after the project, because the list of
 * files it must not overwrite comes from there.
 */
#include "cli/serve_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/frame_writer.h"
#include "cli/run_setup.h"
#include "platform/file.h"
#include "serve/tessaly_serve.h"

namespace tessaly {

int RunServeCommand(const CliOptions& o) {
  const std::string& project = o.sources.front();
  tessaly_serve* s = nullptr;
  const int colour = o.rgb ? TESSALY_SERVE_RGB24 : TESSALY_SERVE_YUY2;
  // Refused as sources are, before anything could wait on it.
  if (std::string m = CheckRegularFile(project); !m.empty()) return Fail(m);
  // Copies the message before closing the handle it is read from. `s` is captured by reference, so
  // the handle set by the open below is the one used.
  auto failed = [&](int status) {
    const std::string message = std::string(tessaly_serve_message(s)) + " (" + tessaly_serve_status_name(status) + ")";
    tessaly_serve_close(s);
    return Fail(message);
  };
  if (int status = tessaly_serve_open(project.c_str(), colour, &s); status != TESSALY_SERVE_OK) return failed(status);
  tessaly_serve_info info;
  tessaly_serve_get_info(s, &info);
  // Both ends are inclusive; a project with no frames gives last = -1 and the loop below does not
  // run.
  int64_t first = 0, last = info.frame_count - 1;
  if (o.has_frames) {
    first = o.frames[0];
    last = o.frames[1];
    // ParseFrames has already ensured 0 <= first <= last, so the upper end is enough to test.
    if (last >= info.frame_count) {
      tessaly_serve_close(s);
      return Fail("--frames " + std::to_string(first) + "-" + std::to_string(last) + ": the project has frames 0-" +
                  std::to_string(info.frame_count - 1));
    }
  }
  // Neither a source nor the project itself is written over.
  std::vector<FileIdentity> keep;
  // Runs one step past the sources; that extra step adds the project file.
  for (int i = 0; i <= info.source_count; ++i) {
    const char* name = i < info.source_count ? tessaly_serve_source(s, i) : project.c_str();
    if (FileIdentity id; name && IdentityOfPath(name, &id)) keep.push_back(id);
  }
  OutputFrameWriter out;
  if (std::string error; !out.Open(o.output_base, keep, &error)) {
    tessaly_serve_close(s);
    return Fail(error);
  }
  OutputFrameFormat format;
  format.rate_num = info.frame_rate_num;
  format.rate_den = info.frame_rate_den;
  format.field_order = info.field_order == TESSALY_SERVE_TOP_FIRST      ? 't'
                       : info.field_order == TESSALY_SERVE_BOTTOM_FIRST ? 'b'
                                                                        : 'p';
  std::vector<uint8_t> frame(info.frame_bytes);
  for (int64_t n = first; n <= last; ++n) {
    if (int status = tessaly_serve_get_frame(s, n, frame.data(), frame.size()); status != TESSALY_SERVE_OK) {
      out.Close();
      return failed(status);
    }
    if (!out.Write(format, frame.data(), info.width, info.height, colour)) {
      out.Close();
      tessaly_serve_close(s);
      return Fail("Cannot write " + o.output_base);
    }
  }
  tessaly_serve_close(s);
  // Closing can fail too, so success is not reported before it.
  if (std::string error; !out.Close(&error)) return Fail(error);
  // With "-" the frames themselves go to stdout, so the count goes to stderr.
  std::fprintf(o.output_base == "-" ? stderr : stdout, "output_frames: %lld\n", static_cast<long long>(out.frames()));
  return 0;
}

}  // namespace tessaly
