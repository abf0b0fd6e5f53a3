#include <algorithm>
#include <cstring>
#include <exception>

#include "output/resize/resize.h"

#include "audio/ac3/ac3_run.h"
#include "input/audio_extract.h"
#include "input/bitstream.h"
#include "input/demux.h"
#include "output/output_sink.h"
#include "output/frame_output.h"
#include "output/statistics.h"
#include "platform/clock.h"
#include "project/project_file.h"
#include "run/commands.h"
#include "run/engine.h"
#include "video/headers.h"
#include "video/picture.h"

namespace tessaly {

Engine::Engine() : cpu(DetectProcessor()), settings(DefaultSettings(cpu)) {
  bs.reader = &reader;
  bs.engine = this;
  window = &null_window;
  if (const OutputSinkFactory make_sink = CurrentOutputSinkFactory()) save_sink = make_sink();
}

Engine::~Engine() {
  // The stop request also lifts a pause, without which the join could wait forever. The project
  // file is closed only after the worker can no longer write to it.
  RequestStop(*this);
  WaitForWorker(*this);
  CloseProjectFile(*this);
}

bool IsTransportName(const std::string& name) {
  std::string n = name;
  // One trailing quote is dropped, so a name ending in .TS" still counts as transport.
  if (!n.empty() && n.back() == '"') n.pop_back();
  auto ends_with = [&](const char* suffix) {
    const size_t k = std::strlen(suffix);
    if (n.size() < k) return false;
    for (size_t i = 0; i < k; ++i) {
      char c = n[n.size() - k + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return ends_with(".ts") || ends_with(".trp");
}

void PrepareLocationRange(Engine& e) {
  RunRange& r = e.range;
  const SourceList& list = e.sources;
  const Location& l = r.location;
  r.start = {l.start_file, l.start_sector * kSectorSize};
  r.end = {l.end_file, RangeEndOffset(list, l.end_file, l.end_sector)};
  e.reader.current_file_base = FileBase(list, l.start_file);
  r.absolute_start = AddSizes(e.reader.current_file_base, r.start.offset);
  // The mark stays where the Location's end sector puts it.
  const int64_t marked_end = AddSizes(FileBase(list, l.end_file), l.end_sector * kSectorSize - kSectorSize);
  r.absolute_end = r.end.offset == kToTheEnd ? list.total_size : marked_end;
  if (list.total_size > 0) {
    r.mark_start = TrackbarValue(r.absolute_start, list.total_size);
    r.mark_end = TrackbarValue(marked_end, list.total_size);
  }
}

// Keeps the first error if one is already recorded, but shows the new message in either case.
// Control never comes back to the caller, because EndRun throws.
[[noreturn]] void FailRun(Engine& e, const std::string& message) {
  if (e.run.fatal_error.empty()) e.run.fatal_error = message;
  e.window->MessageBox(message, "Error", MessageIcon::Error);
  EndRun(e);
}

namespace {

// The kind of thread this one is, while it is inside CatchRunEnd.
thread_local RunThread t_thread = RunThread::kOutside;

}  // namespace

RunThread CurrentRunThread() { return t_thread; }

[[noreturn]] void EndRun(Engine& e) {
  // A redraw or a Process WAV job has no run outputs to finish.
  if (t_thread == RunThread::kRedraw || t_thread == RunThread::kWavJob) throw RunEnded{};
  // Frames still in the frame-output stage go out before the files are finished.
  EndFrameOutputStage(e);
  RunControl& run = e.run;
  run.to_last_picture = false;
  e.range.goto_frame = -1;
  const RunMode mode = run.run_mode;
  // A run that a stop request reaches while it ends otherwise counts as stopped:
  // the project says INTERRUPTED and the caller hears of the stop.
  if (run.stop_request && run.end_code > 49 && run.fatal_error.empty()) run.end_code = kStopRequested;
  // A Save AVI over a range that gave frame output nothing has failed, and says why.
  if (mode == kFullRange && run.avi_output && !e.avi.reached && !run.stop_request && run.fatal_error.empty() &&
      run.source_open && e.sequence_extensions > 0) {
    run.fatal_error = "the range holds no picture";
    e.window->MessageBox(run.fatal_error, "Error", MessageIcon::Error);
  }
  DiscardResizers(e.frame_output.resizers);
  ReportScrambledPackets(e);
  SinkOf(e).Finish(e);
  if (mode == kFirstPicture || mode == kFullRange) {
    FinishAudioOutputs(e);
    if (mode == kFullRange) FinishSubtitleOutputs(e);
    if (run.project_writing) WriteProjectEnd(e);
    if (!CloseProjectFile(e) && run.fatal_error.empty())
      run.fatal_error = "Cannot write " + e.project.path;
    if (run.pre_scale) DecidePreScale(e);
    UpdateStatisticsAtEnd(e);
    if (mode == kFullRange) run.end_report = RunEndReport(e);
    run.avi_output = 0;
    run.project_writing = 0;
    run.pre_scale = 0;
    run.display = 0;
    e.window->RestoreIdleMenus();
    e.window->SetTrackbarSelection(e.range.mark_start, e.range.mark_end);
    e.window->AcceptDroppedFiles(true);
    if (mode == kFullRange) {
      e.window->BringToForeground();
      // A run that failed (a read or write error) does not say it finished.
      if (!run.stop_request && run.fatal_error.empty()) {
        e.window->Beep();
        e.window->SetStatText(StatItem::Remaining, "FINISH");
      } else if (e.window->StatisticsOpen()) {
        e.window->SetStatText(StatItem::Remaining, run.fatal_error.empty() ? "Stopped" : "Failed");
      }
    }
  }
  if (run.unattended) run.auto_exit = 1;
  throw RunEnded{};
}

void StepBackSeek(Engine& e) {
  RunRange& r = e.range;
  const int f = r.start.file;
  int64_t limit = r.start.offset + kSectorSize;
  int64_t window = r.start.offset - 0x8000;
  while (window > 0) {
    r.start.file = f;
    r.start.offset = window;
    PositionReader(e, f, window);
    InitializeBuffer(e.bs);
    for (;;) {
      GetHeader(e);
      if (FilePosition(e, f) > limit) break;
      if (e.pic.picture_coding_type == kIPicture) {
        r.start.file = e.info.file;
        r.start.offset = e.info.sector() * kSectorSize;
        return;
      }
    }
    // The next window is searched only up to one sector past the start of this one, as the rest
    // has been covered.
    limit = window + kSectorSize;
    window -= 0x8000;
  }
  r.start.file = f;
  r.start.offset = 0;
}

namespace {

// The start of the group of the last I picture of the sources: windows of growing
// size back from the end of each file, the last file first.
void SeekLastIPicture(Engine& e) {
  RunRange& r = e.range;
  e.run.searching_last_i = true;
  for (int f = e.sources.count() - 1; f >= 0; --f) {
    const int64_t size = e.sources.sizes[f] / kSectorSize * kSectorSize;
    for (int64_t span = 0x8000;; span *= 2) {
      const int64_t window = std::max<int64_t>(0, size - span);
      bool found = false;
      try {
        PositionReader(e, f, window);
        InitializeBuffer(e.bs);
        for (;;) {
          GetHeader(e);
          if (e.reader.current_file != f) break;  // the next file's pictures are not this one's
          if (e.pic.picture_coding_type == kIPicture) {
            r.start = {e.info.file, e.info.sector() * kSectorSize};
            found = true;
          }
        }
      } catch (const EndOfSourcesReached&) {
      }
      if (found) {
        e.run.searching_last_i = false;
        return;
      }
      if (window == 0) break;
    }
  }
  e.run.searching_last_i = false;
  r.start = {0, 0};
}

// Go to time: the start of the last group whose I picture comes no later than
// the frame asked for, by halving the byte range on the time codes of the first I
// picture after each probe. Without time codes the search stops where it is.
void SeekGoToStart(Engine& e) {
  RunRange& r = e.range;
  const SourceList& list = e.sources;
  // Frames since the first picture of the first I picture at or after `absolute`
  // (and where it lies); -1 without time codes, INT64_MAX when none follows.
  auto first_i_time = [&](int64_t absolute, StreamPosition* at) -> int64_t {
    int file = 0;
    int64_t offset = 0;
    AbsoluteToStreamPosition(list, absolute, &file, &offset);
    e.seq.gop_time_code_frame = -1;
    try {
      PositionReader(e, file, offset / kSectorSize * kSectorSize);
      InitializeBuffer(e.bs);
      for (;;) {
        GetHeader(e);
        if (e.pic.picture_coding_type != kIPicture) continue;
        *at = {e.info.file, e.info.sector() * kSectorSize};
        if (e.info.time_code_frame < 0 || r.first_time_code < 0) return -1;
        return e.info.time_code_frame - r.first_time_code;
      }
    } catch (const EndOfSourcesReached&) {
    }
    return INT64_MAX;
  };
  e.run.searching_last_i = true;
  StreamPosition best{0, 0};
  for (int64_t lo = 0, hi = list.total_size; hi - lo > 64 * kSectorSize;) {
    const int64_t mid = lo + (hi - lo) / 2;
    StreamPosition at;
    const int64_t t = first_i_time(mid, &at);
    if (t < 0) break;
    if (t <= r.goto_frame) {
      lo = mid;
      best = at;
    } else {
      hi = mid;
    }
  }
  e.run.searching_last_i = false;
  e.seq.gop_time_code_frame = -1;
  r.start = best;
}

// Stream-type detection and the search for the first sequence header.
void DetectStreamAndFindSequence(Engine& e) {
  SectorReader& r = e.reader;
  PositionReader(e, 0, 0);
  InitializeBuffer(e.bs);
  if (IsTransportName(e.sources.names[0])) e.stream_type = kTransport;
  uint8_t head[1023];
  for (uint8_t& b : head) b = ReadPacketByte(e, r);
  // Three sync bytes 188 apart mark a transport stream. The highest index read is 459 + 376 = 835,
  // inside the 1023 bytes.
  for (int i = 0; i < 460; ++i) {
    if (head[i] == 0x47 && head[i + 188] == 0x47 && head[i + 376] == 0x47) {
      e.stream_type = kTransport;
      break;
    }
  }
  // The PIDs "auto" takes come from this source list's tables.
  SelectTransportPids(e);
  // The probe consumed bytes, so the header search starts again from the first one.
  PositionReader(e, 0, 0);
  InitializeBuffer(e.bs);
  for (;;) {
    NextStartCode(e.bs);
    const uint32_t code = GetBits(e.bs, 32);
    if (code == 0x1B3) {
      ParseSequenceHeader(e);
      InitDecoderGeometry(e);
      e.run.source_open = 1;
      return;
    }
    // A pack header raises an elementary stream to a program stream but leaves a detected
    // transport stream alone.
    if (code == 0x1BA && e.stream_type < kProgram) e.stream_type = kProgram;
  }
}

void ResetRunState(Engine& e) {
  RunControl& run = e.run;
  run.PeakLevel = 1;
  run.fatal_error.clear();
  DemuxState& d = e.demux;
  std::memset(d.format_code, 0, sizeof d.format_code);
  d.vob_id = d.cell_id = 0;
  e.dvd.cell_marks.clear();
  e.subtitles.units.clear();
  e.subtitles.outputs.clear();
  std::fill(std::begin(e.subtitles.container_track), std::end(e.subtitles.container_track), -1);
  e.subtitles.in_container = false;
  for (int k = 0; k < 32; ++k) {
    e.subtitles.partial[k].clear();
    e.subtitles.open[k] = false;
  }
  d.video_pts_seen = 0;
  d.ts_video_seen = 0;
  d.ts_audio_stream_id = 0;
  d.ts_bytes_searched = 0;
  d.ts_scrambled[0] = d.ts_scrambled[1] = 0;
  ResetTsTables(e.ts_tables);
  if (!run.source_open) d.ts_auto_done = false;  // a new source list
  SelectTransportPids(e);
  run.end_code = 0;
  run.first_i = 0;
  e.avi.reached = false;
  run.stop_request = 0;
  run.paused = 0;
  e.dec.second_field = 0;
  e.dec.frame_counter = 0;
  e.dec.held = e.dec.reference_open = false;
  e.reader.video_byte_count = 0;
  e.stats = RunStats{};
  e.statistics.last_coded = 0;
  e.seq.gop_time_code_frame = -1;
  e.project.groups = e.project.values = 0;
  ResetAudioForRun(e);
}

void PositionsByMode(Engine& e) {
  RunRange& r = e.range;
  const SourceList& list = e.sources;
  const int last = list.count() - 1;
  switch (e.run.run_mode) {
    case kStepBack:
    case kStepForward: {
      const int64_t step = e.run.run_mode == kStepBack ? -2 : 2;
      r.start = {r.current_picture_file, (r.current_picture_sector + step) * kSectorSize};
      r.end = {last, kToTheEnd};
      r.absolute_end = list.total_size;
      if (e.run.run_mode == kStepBack) StepBackSeek(e);
      break;
    }
    case kFullRange:
      PrepareLocationRange(e);
      break;
    case kSeek:
      if (r.goto_frame >= 0 && !e.run.to_last_picture) SeekGoToStart(e);
      if (e.run.to_last_picture) {
        r.end = {last, INT64_MAX};  // the end of the sources ends it
        SeekLastIPicture(e);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void BeginRun(Engine& e) {
  RunControl& run = e.run;
  ResetRunState(e);
  if (e.sources.count() == 0) FailRun(e, "File not found or bad file format !");
  if (std::string refused = AudioEncodeRefusal(e); !refused.empty()) FailRun(e, refused);
  PositionsByMode(e);
  if (!run.source_open) DetectStreamAndFindSequence(e);

  e.output_frame_rate =
      e.run_settings.Field_Operation == kForcedFilm ? e.seq.frame_rate * 0.8f : e.seq.frame_rate;
  // A project of a source that cannot be decoded is not begun (the run fails, and
  // an earlier project file of that name stays as it was).
  if (run.project_writing && e.sequence_extensions == 0)
    FailRun(e, "no MPEG-2 sequence header found in the sources");
  if (run.project_writing) WriteProjectHeader(e);

  const RunRange& r = e.range;
  if (r.start.file < 0 || r.start.file >= e.sources.count()) FailRun(e, "The start position lies outside the sources");
  // The packets counted are those of the run from its start (the header search of
  // a first run may have read some of them already).
  std::fill(e.ts_tables.packets.begin(), e.ts_tables.packets.end(), 0);
  PositionReader(e, r.start.file, r.start.offset / kSectorSize * kSectorSize);
  InitializeBuffer(e.bs);
  run.start_time = 0;

  do GetHeader(e);
  while (e.pic.picture_coding_type != kIPicture);
  run.first_i = 1;
  e.range.current_picture_file = e.info.file;
  e.range.current_picture_sector = e.info.sector();
  DecodePicture(e);

  do GetHeader(e);
  while (e.pic.picture_coding_type == kBPicture);
  DecodePicture(e);
  run.start_time = NowMilliseconds();
  e.frame_output_state.statistics_time = run.start_time;
}

[[noreturn]] void RunWorker(Engine& e) {
  RunControl& run = e.run;
  run.worker_started = true;
  try {
    BeginRun(e);
  } catch (const EndOfSourcesReached&) {
    run.to_last_picture = true;
    BeginRun(e);
  }
  for (;;) {
    GetHeader(e);
    DecodePicture(e);
    WaitWhilePaused(e);
    if (run.stop_request) {
      run.end_code = kStopRequested;
      WriteFrame(e, nullptr, e.info, 0);
    }
  }
}

RunOutcome CatchRunEnd(Engine& e, RunThread kind, const std::function<void()>& body) {
  const RunThread outer = t_thread;
  t_thread = kind;
  RunControl& run = e.run;
  if (kind == RunThread::kRedraw) run.fatal_error.clear();  // a redraw is a run of its own
  bool unwound = false;
  try {
    try {
      body();
    } catch (const RunEnded&) {
      unwound = true;
    }
  } catch (const std::exception& ex) {
    if (kind == RunThread::kServing) {
      t_thread = outer;
      throw;  // the serving call's own status codes
    }
    // Not expected (allocation failure and the like): keep the message and close
    // what the run had open.
    if (run.fatal_error.empty()) run.fatal_error = ex.what();
    unwound = true;
    if (kind == RunThread::kWorker) {
      try {
        try {
          EndRun(e);
        } catch (const RunEnded&) {
        }
      } catch (const std::exception&) {
        CloseProjectFile(e);
      }
    }
  }
  t_thread = outer;
  RunOutcome outcome;
  outcome.unwound = unwound;
  if (!run.fatal_error.empty()) {
    outcome.end = RunEnd::kFailed;
    outcome.message = run.fatal_error;
  } else if (kind == RunThread::kWavJob ? run.stop_request != 0 : run.end_code == kStopRequested) {
    outcome.end = RunEnd::kStopped;
  }
  return outcome;
}

RunRequest CurrentRequest(const Engine& e) {
  RunRequest r;
  r.mode = e.run.run_mode;
  r.outputs = {e.run.display != 0, e.run.avi_output != 0, e.run.project_writing != 0, e.run.pre_scale != 0,
               e.run.paced};
  r.avi_base = e.avi.output_base;
  r.audio_base = e.audio.output_base;
  r.start = e.range.start;
  r.end = e.range.end;
  r.absolute_start = e.range.absolute_start;
  r.absolute_end = e.range.absolute_end;
  r.location = e.range.location;
  r.settings = e.settings;
  return r;
}

void ApplyRunRequest(Engine& e, const RunRequest& r) {
  RunControl& run = e.run;
  run.run_mode = r.mode;
  run.display = r.outputs.display ? 1 : 0;
  run.avi_output = r.outputs.avi_output ? 1 : 0;
  run.project_writing = r.outputs.project_writing ? 1 : 0;
  run.pre_scale = r.outputs.pre_scale ? 1 : 0;
  run.paced = r.outputs.paced;
  e.avi.output_base = r.avi_base;
  e.audio.output_base = r.audio_base;
  if (r.mode == kFirstPicture || r.mode == kSeek) {
    e.range.start = r.start;
    e.range.end = r.end;
    e.range.absolute_start = r.absolute_start;
    e.range.absolute_end = r.absolute_end;
  }
  e.range.location = r.location;
  if (r.discard_resizers) DiscardResizers(e.frame_output.resizers);
  e.run_settings = r.settings;
}

void StartRun(Engine& e) { StartRun(e, CurrentRequest(e)); }

void StartRun(Engine& e, const RunRequest& request) {
  WaitForWorker(e);
  ApplyRunRequest(e, request);
  e.run.worker_active = true;
  e.run.worker = std::thread([&e] {
    const RunOutcome outcome = CatchRunEnd(e, RunThread::kWorker, [&e] { RunWorker(e); });
    e.run.outcome = outcome;
    e.run.worker_active = false;
    e.window->WorkerEnded(outcome);
  });
}

void TakeRunResults(Engine& e) {
  if (e.run.normalization_replaced) e.settings.norm_enabled = false;
  if (e.run.picture_size_chosen) e.settings.Picture_Size = e.run_settings.Picture_Size;
  e.run.normalization_replaced = false;
  e.run.picture_size_chosen = false;
}

// Must not be called from the worker, which cannot join itself. Returns at once when there is no
// thread to join.
void WaitForWorker(Engine& e) {
  if (e.run.worker.joinable()) e.run.worker.join();
}

bool WorkerEnded(const Engine& e) { return !e.run.worker_active; }

void RequestStop(Engine& e) {
  // Holding the mutex keeps the change from falling between a waiter's test and its sleep, where
  // the notification would be lost.
  std::lock_guard<std::mutex> lock(e.run.pause_mutex);
  e.run.stop_request = 1;
  e.run.paused = 0;
  e.run.pause_cv.notify_all();
}

void TogglePause(Engine& e) {
  std::lock_guard<std::mutex> lock(e.run.pause_mutex);
  e.run.paused = e.run.paused ? 0 : 1;
  e.run.pause_cv.notify_all();
}

void WaitWhilePaused(Engine& e) {
  if (!e.run.paused) return;
  FlushFrameOutput(e);  // the window shows the picture the run has reached
  std::unique_lock<std::mutex> lock(e.run.pause_mutex);
  e.run.pause_cv.wait(lock, [&] { return !e.run.paused || e.run.stop_request; });
}

}  // namespace tessaly
