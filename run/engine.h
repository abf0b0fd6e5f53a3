// The engine: one record holding the state of every subsystem. The program keeps
// one for its whole life; a test makes a fresh one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "audio/src/sample_rate.h"
#include "audio/wav/process_wav.h"
#include "input/audio_extract.h"
#include "input/bitstream.h"
#include "input/demux.h"
#include "input/dvd_run.h"
#include "input/dvd_subtitles.h"
#include "input/source_list.h"
#include "input/ts_tables.h"
#include "output/frame_output.h"
#include "output/output_sink.h"
#include "output/statistics.h"
#include "platform/cpu.h"
#include "project/project_file.h"
#include "project/settings.h"
#include "run/run_request.h"
#include "run/window_services.h"
#include "video/headers.h"
#include "video/picture.h"

namespace tessaly {

// End codes: 1..49 picture-decoding errors (DecodeError: decoding continues),
// above 49 the run ends.
enum EndCode : int {
  kNoError = 0,
  kLastDecodeError = 49,
  kEndOfRange = 97,
  kEndOfSources = 98,
  kStopRequested = 99,
};

// Flags shared by the window thread and the worker. Each has one writer at a time.
struct RunControl {
  RunMode run_mode = kFirstPicture;
  std::atomic<int> display{0};
  std::atomic<int> avi_output{0};
  std::atomic<int> project_writing{0};
  std::atomic<int> pre_scale{0};
  std::atomic<int> stop_request{0};
  std::atomic<int> paused{0};
  std::atomic<int> unattended{0};
  std::atomic<int> auto_exit{0};
  std::atomic<int> source_open{0};
  bool paced = false;  // RunOutputs::paced of the run's request
  int end_code = 0;
  int first_i = 0;
  // A seek that found no I picture after its position shows the last picture of the
  // sources instead: the search for the last I picture, then that group decoded to
  // the end without showing its pictures, the last one shown.
  bool to_last_picture = false;
  bool searching_last_i = false;
  int64_t start_time = 0;
  int32_t PeakLevel = 1;

  // Something the run could not go on from (a read error): shown to the user and
  // kept for the caller.
  std::string fatal_error;
  // How the last FullRange run ended, for the window's status line ("Saved ...",
  // "Stopped", "Failed: ..."); set before the idle menus come back.
  std::string end_report;
  // How the last run ended (set by its worker before WorkerEnded is called).
  RunOutcome outcome;
  // What the last run hands back to the front end's settings (TakeRunResults): a
  // pre-scale decision replaces normalization; the first frame's autosizing chose
  // Picture_Size.
  bool normalization_replaced = false;
  bool picture_size_chosen = false;

  std::thread worker;
  std::atomic<bool> worker_active{false};
  std::atomic<bool> worker_started{false};  // some run has been started
  std::mutex pause_mutex;
  std::condition_variable pause_cv;
};

// Positions of the run (byte offsets and sectors are signed 64-bit).
struct RunRange {
  StreamPosition start;
  StreamPosition end;
  int64_t absolute_start = 0;
  int64_t absolute_end = 0;
  Location location;
  int mark_start = 0;
  int mark_end = kTrackbarRange;
  int current_picture_file = 0;
  int64_t current_picture_sector = 0;
  // Time codes in frames (PictureInfo::time_code_frame) of the first picture of the
  // sources, of the picture output last and of the marks (-1: not known).
  int64_t first_time_code = -1;
  int64_t shown_time_code = -1;
  int64_t mark_start_time_code = -1;
  int64_t mark_end_time_code = -1;
  // Go to time: the picture a Seek run shows, in frames since the first picture
  // (-1: the first picture after the position, as the trackbar seeks).
  int64_t goto_frame = -1;
};

// Figures the statistics and the headless driver report.
struct RunStats {
  int64_t pictures[4] = {};  // by picture_coding_type 1..3
  int64_t ve_markers = 0;    // "V.E.!" shown (decoding errors)
  int64_t last_progress_ms = -1;
};

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ProcessorFlags cpu;
  // The front end's settings: what menus, the ini, sessions, project files and
  // --set write, on the front end's thread only. A run never reads them: its
  // request carries a copy.
  Settings settings;
  // The copy the current (or last) run took from its request: the only settings the
  // engine reads while it works. Written when a run starts and, between runs, by a
  // redraw on the window thread.
  Settings run_settings;
  WindowState window_state;  // what the ini keeps for the main window
  SourceList sources;
  SectorReader reader;
  Bitstream bs;
  DemuxState demux;
  DvdRunState dvd;     // the DVD title being run, when the sources are one
  SubtitleState subtitles;  // its subpicture units gathered in the run
  TsTables ts_tables;  // program tables and packet counts of the run (reporting only)
  SequenceState seq;
  PictureState pic;
  PictureInfo info;
  DecoderState dec;
  FrameStores frames;
  FrameOutputState frame_output_state;
  FrameOutput frame_output;
  AviOutput avi;  // what is known of the Save AVI files
  // Where Save AVI's frames, the container's tracks and coded audio go (made by
  // the factory of SetOutputSinkFactory; none: nothing to save into).
  std::unique_ptr<OutputSink> save_sink;
  FieldPatternState pattern;
  RunControl run;
  RunRange range;
  ProjectWriter project;
  AudioState audio;
  SrcState src;          // the sample-rate converter (a run's WAV or a Process WAV file)
  WavJobState wav_job;   // the Process WAV worker
  RunStats stats;
  StatisticsState statistics;

  int stream_type = kElementary;
  int aspect_preset = kAspectFree;  // Clip & Resize preset
  float output_frame_rate = 0.0f;
  // Sequence extensions seen since the source list changed (an MPEG-1 stream has none).
  int sequence_extensions = 0;

  // Receives every frame WriteFrame is given, before any field operation (the
  // headless driver's raw frame dump).
  std::function<void(uint8_t* const* frame, const PictureInfo& info, int n)> raw_frame_sink;

  WindowServices* window = nullptr;
  NullWindow null_window;
};

// Thrown by EndRun to unwind a run; caught only by CatchRunEnd.
struct RunEnded {};
// Thrown by the reader at the end of the sources while the last I picture is
// searched for, and by a seek that reached the end before any I picture.
struct EndOfSourcesReached {};

// The kinds of thread that run engine code, each entered through CatchRunEnd.
enum class RunThread {
  kWorker,   // a run's worker (StartRun)
  kRedraw,   // RedrawFrame on the window thread
  kServing,  // a serving handle's call (serve/)
  kWavJob,   // a Process WAV job's worker
  kOutside,  // no CatchRunEnd around the caller (a test driving frame output itself)
};

// The one exit of every thread that runs engine code: runs `body`, catches the
// unwinding of EndRun (and FailRun) and says how it ended: failed with the run's
// message, stopped, or finished. On a worker, a redraw and a WAV job anything else
// thrown (an allocation failure) fails it with its text, the worker's outputs
// closed by EndRun first; a serving call lets such exceptions through to its own
// status codes.
RunOutcome CatchRunEnd(Engine& e, RunThread kind, const std::function<void()>& body);

// The kind of thread the caller is, as its CatchRunEnd said.
RunThread CurrentRunThread();

// The request as the engine stands: the front end's settings, the prepared RunMode,
// range and output flags, the AVI and audio base names. What the headless driver
// and the tests start their runs from.
RunRequest CurrentRequest(const Engine& e);
// Takes a request into the engine (its settings become run_settings). Only while
// no worker runs; StartRun and the callers that drive a run themselves do it.
void ApplyRunRequest(Engine& e, const RunRequest& request);
// Waits for the previous worker, takes the request and starts the worker. When the
// worker has ended it calls WindowServices::WorkerEnded with the outcome.
void StartRun(Engine& e, const RunRequest& request);
// StartRun(e, CurrentRequest(e)).
void StartRun(Engine& e);
// On the front end's thread once the worker has ended: what the run hands back to
// the front end's settings (a pre-scale decision turns normalization off, the
// first frame's autosizing sets Picture_Size).
void TakeRunResults(Engine& e);
// Waits for the worker to end.
void WaitForWorker(Engine& e);
bool WorkerEnded(const Engine& e);

// The thread body. Leaves only through EndRun (RunEnded unwinds it). Reads the
// request taken by ApplyRunRequest.
[[noreturn]] void RunWorker(Engine& e);
// The start of a run, up to its main loop: the run state reset, the positions of
// the RunMode, the stream detection of a new source list, the first I picture and
// the picture after its leading B pictures decoded. The main loop is then GetHeader
// and DecodePicture per picture, as RunWorker does (a caller that drives the run
// itself, picture by picture, does so inside CatchRunEnd).
void BeginRun(Engine& e);
[[noreturn]] void EndRun(Engine& e);
void StepBackSeek(Engine& e);

// Stop and pause from the window thread.
void RequestStop(Engine& e);
void TogglePause(Engine& e);
// Called by the worker between pictures: parks while paused.
void WaitWhilePaused(Engine& e);

// Stream type from the first file's name (.ts / .trp, any case, optionally followed
// by a double quote).
bool IsTransportName(const std::string& name);

// Prepares a FullRange run over the Location (start, end, bases, marks).
void PrepareLocationRange(Engine& e);

// The run stops with a message (read errors and the like).
[[noreturn]] void FailRun(Engine& e, const std::string& message);

}  // namespace tessaly
