#include "audio/wav/process_wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "audio/src/sample_rate.h"
#include "audio/wav/normalize.h"
#include "audio/wav/wav_header.h"
#include "audio/wav/wav_reader.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// Reads errno while the message is being built, before Failed closes the files and can change it.
std::string Why() { return errno ? std::string(": ") + std::strerror(errno) : std::string(); }

// Closes both files and says why the entry failed. An output begun declares the
// whole sample frames that reached it, and is cut to them.
bool Failed(Engine& e, std::FILE*& source, std::FILE*& out, const std::string& message,
            const std::string& name = {}) {
  if (source) std::fclose(source);
  if (out) {
    const int64_t data = PatchWavToData(out, kWavMaxData);
    std::fclose(out);
    if (data >= 0 && !name.empty()) e.wav_job.outputs.push_back({name, kWavHeaderSize + data, 1.0});
  }
  source = out = nullptr;
  e.wav_job.error = message;
  return false;
}

// The output an entry writes: its name depends on the source's rate. Empty when the
// source cannot be read as a WAV (the entry then fails before it writes anything).
std::string PlannedOutput(const WavJobEntry& entry, const Settings& settings) {
  WavLayout layout;
  if (ReadWavLayout(entry.source, layout) != WavLayoutError::None) return {};
  const bool out_44k = settings.SRC_Precision != kSrcOff || layout.format.samples_per_sec == 44100;
  return WavJobOutputName(entry.output_base, out_44k, entry.delay_ms);
}

// Whether two names reach one file: by device and inode when both exist, else by
// their absolute paths with the links of the folders resolved.
bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  const bool ea = IdentityOfPath(a, &ia), eb = IdentityOfPath(b, &ib);
  if (ea || eb) return ea && eb && ia == ib;
  std::error_code ec1, ec2;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec1), ec1);
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec2), ec2);
  return !ec1 && !ec2 && ca == cb;
}

// The conversion loop: the source from O, D bytes, through the converter, one half
// at a time. Returns the data bytes written (declared), or -1 after a failure.
int64_t ConvertSource(Engine& e, int precision, std::FILE* source, std::FILE* out, const std::string& name,
                      int64_t D) {
  SrcState& s = e.src;
  SrcInit(s, precision);
  const int64_t started = NowMilliseconds();
  int64_t consumed = 0;
  bool stopped = false;
  while (consumed < D) {
    if (e.run.stop_request) {
      stopped = true;
      break;
    }
    uint8_t* half = reinterpret_cast<uint8_t*>(s.ring.data()) + static_cast<size_t>(s.write_index) * 4;
    const size_t piece = static_cast<size_t>(std::min<int64_t>(D - consumed, kSrcHalfBytes));
    if (piece < static_cast<size_t>(kSrcHalfBytes)) std::memset(half + piece, 0, kSrcHalfBytes - piece);
    const size_t got = std::fread(half, 1, piece, source);
    if (got < piece) {
      if (std::ferror(source)) {
        e.wav_job.error = "Cannot read the source of " + name + Why();
        return -1;
      }
      std::memset(half + got, 0, piece - got);
    }
    consumed += static_cast<int64_t>(got);
    if (!SrcProcessHalf(s, out, e.run.PeakLevel)) {
      e.wav_job.error = "Cannot write " + name + Why();
      return -1;
    }
    s.write_index = s.write_index == 0 ? kSrcHalfFrames : 0;
    ShowWavProgress(*e.window, consumed, D, started);
    WaitWhilePaused(e);
    if (got < piece) break;  // the file ended before its "data" chunk did
  }
  const int64_t declared = SrcDeclaredBytes(consumed);
  // The end of the input: when the last half left too little room for the filter's
  // decay, one half of silence completes the declared data.
  if (!stopped && s.frames_out * 4 < declared) {
    std::fill(s.ring.begin() + 2 * static_cast<std::ptrdiff_t>(s.write_index),
              s.ring.begin() + 2 * static_cast<std::ptrdiff_t>(s.write_index + kSrcHalfFrames), int16_t{0});
    if (!SrcProcessHalf(s, out, e.run.PeakLevel)) {
      e.wav_job.error = "Cannot write " + name + Why();
      return -1;
    }
  }
  return std::min(declared, s.frames_out * 4);
}

}  // namespace

int32_t WavDelayFromText(const std::string& text) {
  const char* p = text.c_str();
  char* end = nullptr;
  // strtoll reports overflow only through errno, so an older value has to be cleared first.
  errno = 0;
  const long long v = std::strtoll(p, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // " -250 " gives -250, while "12ms" stops at the m and gives 0.
  if (errno || end == p || *end != '\0' || v > 10000000 || v < -10000000) return 0;
  return static_cast<int32_t>(v);
}

std::string WavOutputBase(std::string name) {
  // A name that is nothing but ".wav" is kept, so the base never becomes empty here.
  if (name.size() > 4) {
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") name.resize(name.size() - 4);
  }
  return name;
}

std::string WavJobListLine(const WavJobEntry& entry) {
  return entry.source + " " + std::to_string(entry.delay_ms) + "ms";
}

std::string WavJobOutputName(const std::string& base, bool rate_44k, int32_t delay_ms) {
  char text[64];
  std::snprintf(text, sizeof text, " %s DELAY %dms compensated.wav", rate_44k ? "44.1KHz" : "48KHz", delay_ms);
  return base + text;
}

int64_t WavDelayBytes(int32_t delay_ms, bool rate_44k) {
  const int64_t d = delay_ms < 0 ? -int64_t{delay_ms} : int64_t{delay_ms};
  // For 7 ms at 44.1 kHz, 12348 / 10 gives 1234, rounded down to 1232 bytes; at 48 kHz it is 1344.
  // A cut that was not a multiple of 4 would swap or split the channels.
  return rate_44k ? d * 1764 / 10 / 4 * 4 : d * 192;
}

std::string CheckWavJob(const std::vector<WavJobEntry>& entries, const Settings& settings) {
  std::vector<std::string> outputs;
  for (const WavJobEntry& entry : entries) outputs.push_back(PlannedOutput(entry, settings));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (outputs[i].empty()) continue;
    for (size_t j = 0; j < entries.size(); ++j) {
      if (SameFile(outputs[i], entries[j].source))
        return outputs[i] + ", the output of " + entries[i].source + ", is one of the sources: the input " +
               entries[j].source + " (it is not overwritten)";
      if (j < i && SameFile(outputs[i], outputs[j]))
        return entries[j].source + " and " + entries[i].source + " would both be written to " + outputs[i];
    }
  }
  return {};
}

bool ProcessWavFile(Engine& e, const WavJobEntry& entry, const Settings& settings) {
  e.run.PeakLevel = 1;
  e.window->SetStatText(StatItem::Info, "");
  std::FILE* source = nullptr;
  std::FILE* out = nullptr;
  // A failure that unwinds through here (FailRun) leaves no file open or locked.
  struct Closer {
    std::FILE*& source;
    std::FILE*& out;
    ~Closer() {
      if (source) std::fclose(source);
      if (out) std::fclose(out);
    }
  } closer{source, out};
  struct stat st {};
  if (stat(entry.source.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Failed(e, source, out, "Cannot open " + entry.source + ": not a regular file");
  source = std::fopen(entry.source.c_str(), "rb");
  if (!source) return Failed(e, source, out, "Cannot open " + entry.source + Why());
  WavLayout layout;
  const WavLayoutError le = ReadWavLayout(source, layout);
  if (le == WavLayoutError::Unreadable) return Failed(e, source, out, "Cannot read " + entry.source);
  if (le != WavLayoutError::None || !WavFormatSupported(layout.format))
    return Failed(e, source, out, entry.source + ": " + kUnsupportedWavText);

  const bool source_44k = layout.format.samples_per_sec == 44100;
  const bool convert = settings.SRC_Precision != kSrcOff && !source_44k;
  const bool out_44k = settings.SRC_Precision != kSrcOff || source_44k;
  const std::string name = WavJobOutputName(entry.output_base, out_44k, entry.delay_ms);
  int64_t O = layout.data_offset, D = layout.data_size, P = 0;
  if (entry.delay_ms <= 0) {
    const int64_t K = WavDelayBytes(entry.delay_ms, source_44k);
    if (K > D) {
      D = 0;
    } else {
      O += K;
      D -= K;
    }
  } else {
    P = WavDelayBytes(entry.delay_ms, out_44k);
  }
  if (P + (convert ? SrcDeclaredBytes(D) : D) > kWavMaxData)
    return Failed(e, source, out, name + " would pass the 4 GiB a WAV file can hold");

  struct stat in_st {};
  std::vector<FileIdentity> sources;
  if (fstat(fileno(source), &in_st) == 0)
    sources.push_back({static_cast<uint64_t>(in_st.st_dev), static_cast<uint64_t>(in_st.st_ino)});
  std::string error;
  out = OpenOutputFile(name, sources, &error);
  if (!out) return Failed(e, source, out, error);
  const auto header = WavHeader();
  if (std::fwrite(header.data(), 1, header.size(), out) != header.size() || (out_44k && !PatchWavRate44k(out)))
    return Failed(e, source, out, "Cannot write " + name + Why(), name);
  // Stop is honoured within the silence too: the file keeps what was written.
  const int64_t silence = WriteWavSilence(out, P, &e.run.stop_request);
  if (silence < 0) return Failed(e, source, out, "Cannot write " + name + Why(), name);
  if (silence < P) {
    P = silence;
    D = 0;
  }

  int64_t V = 0;
  double gain = 1.0;
  if (D > 0) {
    if (fseeko(source, O, SEEK_SET) != 0) return Failed(e, source, out, "Cannot read " + entry.source + Why(), name);
    NormalizeContext c{settings, e.run.PeakLevel, *e.window, &e};
    NormalizeOutcome n;
    if (convert) {
      V = ConvertSource(e, settings.SRC_Precision, source, out, name, D);
      if (V < 0) return Failed(e, source, out, e.wav_job.error, name);
      // A stopped conversion keeps what it wrote, as it was converted.
      n.bytes = V;
      if (!e.run.stop_request) n = NormalizeFile(c, nullptr, 0, name, out, kWavHeaderSize + P, V);
      V = n.bytes;
    } else {
      n = NormalizeFile(c, source, O, name, out, kWavHeaderSize + P, D);
      V = n.bytes;
    }
    if (!n.error.empty()) return Failed(e, source, out, n.error, name);
    gain = n.gain;
  }
  // The file ends with its data: converted padding beyond the declared size is cut.
  if (PatchWavToData(out, P + V) != (P + V) / 4 * 4)
    return Failed(e, source, out, "Cannot write " + name + Why(), name);
  std::fclose(source);
  source = nullptr;
  const int closed = std::fclose(out);
  out = nullptr;
  if (closed != 0) return Failed(e, source, out, "Cannot write " + name + Why(), name);
  e.wav_job.outputs.push_back({name, kWavHeaderSize + (P + V) / 4 * 4, gain});
  return true;
}

void WavWorker(Engine& e) {
  RunControl& run = e.run;
  WindowServices& w = *e.window;
  WavJobState& j = e.wav_job;
  {
    std::lock_guard<std::mutex> lock(run.pause_mutex);
    run.stop_request = 0;
    run.paused = 0;
  }
  run.fatal_error.clear();
  const Settings& settings = j.job.settings;
  j.outputs.clear();
  j.error.clear();
  w.SetWavJobMenus(true);
  w.AcceptDroppedFiles(false);
  // The whole job is checked before anything is written.
  j.error = CheckWavJob(j.job.entries, settings);
  if (!j.error.empty()) w.MessageBox(j.error, "Error", MessageIcon::Error);
  for (const WavJobEntry& entry : j.job.entries) {
    if (!j.error.empty()) break;
    if (run.stop_request) break;
    if (!ProcessWavFile(e, entry, settings)) {
      w.MessageBox(j.error, "Error", MessageIcon::Error);
      break;
    }
  }
  j.job.entries.clear();
  w.SetWavJobMenus(false);
  if (!run.stop_request && j.error.empty()) {
    w.Beep();
    w.SetStatText(StatItem::Remaining, "FINISH");
  }
  w.BringToForeground();
  w.AcceptDroppedFiles(true);
}

void StartWavJob(Engine& e, WavJob job) {
  WaitForWorker(e);
  if (job.entries.size() > static_cast<size_t>(kMaxWavJobEntries)) job.entries.resize(kMaxWavJobEntries);
  e.wav_job.job = std::move(job);
  e.run.worker_active = true;
  e.run.worker = std::thread([&e] {
    RunOutcome outcome = CatchRunEnd(e, RunThread::kWavJob, [&e] { WavWorker(e); });
    WavJobState& j = e.wav_job;
    if (outcome.end == RunEnd::kFailed || !j.job.entries.empty()) {
      // Ended from inside a file (a FailRun, an allocation failure): the job ends
      // with its message and the window is given back.
      if (j.error.empty()) j.error = outcome.message;
      j.job.entries.clear();
      e.window->SetWavJobMenus(false);
      e.window->AcceptDroppedFiles(true);
    }
    if (!j.error.empty()) outcome = {RunEnd::kFailed, j.error};
    e.run.outcome = outcome;
    e.run.worker_active = false;
    e.window->WorkerEnded(outcome);
  });
}

}  // namespace tessaly
