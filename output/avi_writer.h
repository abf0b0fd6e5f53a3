// AVI output of a Save AVI run: the compressor chosen once per run, numbered files
// "%s.%02d.avi" split after 2,073,600,000 bytes of frame data, every output frame
// compressed and written as one sample.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/avi_file.h"
#include "platform/compressor.h"

namespace tessaly {

struct Engine;

struct AviFileSummary {
  std::string name;
  int64_t frames = 0;
  int64_t bytes = 0;  // frame data
};

struct AviWriter {
  AviFile file;
  SequenceCompressor compressor;
  CompressorChoice choice;
  bool compressing = false;  // sequence compression started for this run
  AviStreamInfo stream;
  // Bytes of frame data after which a file is closed and the next one opened.
  int64_t split_bytes = 2073600000;
  // A file is also closed before its chunk headers and index could take it past this
  // size with one more frame (only many small frames come near it).
  int64_t max_file_bytes = kAviMaxFileSize;
  std::vector<AviFileSummary> files;  // this run's files, in order
  // The output base name: the files are "%s.%02d.avi" of it.
  std::string output_base;
};

// Before the frame is converted, when a new file is due. n = 0 chooses the
// compressor (through the window services) and starts the compression. Ends the
// run (EndRun unwinds) when the choice is cancelled or a file cannot be opened.
void OpenAviFile(Engine& e, int n);
// One completed output frame (ResizedFrame). Ends the run (EndRun unwinds) when
// it cannot be compressed or written.
void WriteAviFrame(Engine& e, const uint8_t* frame);
// After each decoded frame: the current file is full and the next frame goes to a new one.
bool AviSplitDue(const Engine& e);
// Closes the current file (a split, or the end of the run); false, with the message
// shown, when it could not be finished.
bool CloseAvi(Engine& e);
// The end of a run (EndRun, however the run ends): the file still open is closed
// and the compression ended, once.
void FinishAviOutput(Engine& e);

// The stream header's rate: the sequence frame rate (single precision) x 1000, or x
// 800 under "Forced FILM", truncated.
uint32_t AviRate(float frame_rate, int field_operation);

}  // namespace tessaly
