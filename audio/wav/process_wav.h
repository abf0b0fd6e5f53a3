// Process WAV: existing 16-bit stereo WAV files, each with a delay in
// milliseconds, written as new WAV files that are delay-compensated (silence added
// or samples cut at the start), converted from 48 to 44.1 kHz when SRC_Precision
// asks for it, and normalised when Norm_Ratio is enabled. A job runs on its own
// worker thread; Stop ends the current file after the half being converted, with a
// correct header for what was written, and the remaining files are not processed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project/settings.h"

namespace tessaly {

struct Engine;

constexpr int kMaxWavJobEntries = 256;

// One line of the File List: a source, the output base name (without ".wav") and
// the delay.
struct WavJobEntry {
  std::string source;
  std::string output_base;
  int32_t delay_ms = 0;
};

// The job a front end hands to the worker (WavFileList), with the copy of the
// settings it runs with (a dialog may change the front end's while it runs).
struct WavJob {
  std::vector<WavJobEntry> entries;
  Settings settings;
};

// One output of the last job.
struct WavJobOutput {
  std::string name;
  int64_t size = 0;   // bytes in the file
  double gain = 1.0;  // the normalization gain it got
};

// State of the Process WAV worker, kept in the engine.
struct WavJobState {
  WavJob job;  // emptied when the job ends
  std::vector<WavJobOutput> outputs;
  std::string error;  // the failure that ended the last job, if any
};

// What the File List dialogs take from the user. The delay typed in "Delay
// Compensation": a signed integer (other text counts as 0), a magnitude above
// 10000000 counts as 0. The base name from the save dialog: a ".wav" typed after
// it is removed. The list line of an entry: "%s %dms" (source path, delay).
int32_t WavDelayFromText(const std::string& text);
std::string WavOutputBase(std::string name);
std::string WavJobListLine(const WavJobEntry& entry);

// "%s 44.1KHz DELAY %dms compensated.wav" (or 48KHz) from the base name.
std::string WavJobOutputName(const std::string& base, bool rate_44k, int32_t delay_ms);
// Bytes cut from a source at its rate for a delay <= 0, and bytes of silence added
// at the output rate for a delay > 0 (176.4 a millisecond at 44.1 kHz, truncated
// and rounded down to whole frames).
int64_t WavDelayBytes(int32_t delay_ms, bool rate_44k);

// The job's outputs against its inputs and each other, before anything is written:
// an output that is any entry's input (the same file, through links too), or that
// two entries would both write, is refused with a message naming both; else empty.
// The desktop program's list checks the list with a new entry before it adds it.
std::string CheckWavJob(const std::vector<WavJobEntry>& entries, const Settings& settings);

// One file of the job with the settings the job started with; false (with
// e.wav_job.error set) when it could not be read, created or written.
bool ProcessWavFile(Engine& e, const WavJobEntry& entry, const Settings& settings);

// The worker body: greys the menus, processes the entries in order with the job's
// settings while no stop is requested, restores the menus; "FINISH" and a beep
// when every file was done.
void WavWorker(Engine& e);

// Waits for the previous worker and starts WavWorker on `job` on its own thread,
// inside CatchRunEnd; WindowServices::WorkerEnded follows its end.
void StartWavJob(Engine& e, WavJob job);

}  // namespace tessaly
