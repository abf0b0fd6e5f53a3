// The engine: one record holding the state of every subsystem. The program keeps
// one for its whole life; a test makes a fresh one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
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
#include "output/avi_writer.h"
#include "output/container_writer.h"
#include "output/frame_output.h"
#include "output/statistics.h"
#include "platform/cpu.h"
#include "project/project_file.h"
#include "project/settings.h"
#include "run/window_services.h"
#include "video/headers.h"
#include "video/picture.h"

namespace tessaly {

enum RunMode : int {
  kStepBack = -1,
  kFirstPicture = 0,
  kStepForward = 1,
  kSeek = 2,
  kFullRange = 3,
};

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
  int mark_end = 500;
  int current_picture_file = 0;
  int64_t current_picture_sector = 0;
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
  Settings settings;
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
  FrameOutputState out;
  FrameOutput output;
  AviWriter avi;
  ContainerOutput container;  // Save AVI into one Matroska or MP4 file instead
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
  int aspect_preset = 0;  // Clip & Resize preset; 0 "Free"
  float output_frame_rate = 0.0f;
  // Sequence extensions seen since the source list changed (an MPEG-1 stream has none).
  int sequence_extensions = 0;

  // Receives every frame WriteFrame is given, before any field operation (the
  // headless driver's raw frame dump).
  std::function<void(uint8_t* const* frame, const PictureInfo& info, int n)> raw_frame_sink;

  WindowServices* window = nullptr;
  NullWindow null_window;
};

// Thrown by EndRun; caught only at the entry of the worker.
struct RunEnded {};
// Thrown by the reader at the end of the sources while the last I picture is
// searched for, and by a seek that reached the end before any I picture.
struct EndOfSourcesReached {};

// Starts a run in the current RunMode after the previous worker has ended.
void StartRun(Engine& e);
// Waits for the worker to end.
void WaitForWorker(Engine& e);
bool WorkerEnded(const Engine& e);

// The thread body. Leaves only through EndRun (RunEnded unwinds it).
[[noreturn]] void RunWorker(Engine& e);
// The start of a run, up to its main loop: the run state reset, the positions of
// the RunMode, the stream detection of a new source list, the first I picture and
// the picture after its leading B pictures decoded. The main loop is then GetHeader
// and DecodePicture per picture, as RunWorker does (a caller that drives the run
// itself, picture by picture, catches RunEnded).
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
