#include "cli/wav_command.h"

#include <unistd.h>

#include <cstdio>

#include "audio/wav/process_wav.h"
#include "audio/wav/wav_reader.h"
#include "cli/console_window.h"
#include "cli/run_setup.h"
#include "run/engine.h"

namespace tessaly {

int RunWavCommand(const CliOptions& o) {
  Engine e;
  LoadIniOption(e, o);
  if (std::string error = ApplySetOptions(e, o); !error.empty()) return Fail(error);
  // Every input is checked as the File List checks it before the job starts.
  WavJob job;
  job.settings = e.settings;
  for (const CliOptions::WavInput& in : o.wav_inputs) {
    if (!CheckWavFormat(in.source)) return Fail(WavRefusal(in.source));
    // A ".wav" typed after the base name is dropped, as the save dialog does.
    job.entries.push_back({in.source, WavOutputBase(in.output_base), in.delay_ms});
  }
  ConsoleWindow window(!o.quiet && isatty(STDERR_FILENO));
  e.window = &window;
  RunToEnd(e, [&] { StartWavJob(e, std::move(job)); });
  window.EndProgress();
  for (const WavJobOutput& out : e.wav_job.outputs) {
    std::printf("wav: %s %lld\n", out.name.c_str(), static_cast<long long>(out.size));
    std::printf("gain: %.2f\n", out.gain);
  }
  if (!e.wav_job.error.empty()) return Fail(e.wav_job.error);
  if (e.run.stop_request) return StoppedStatus();
  return 0;
}

}  // namespace tessaly
