// The slices and macroblocks of one picture in decoding mode.
#pragma once

#include <cstdint>
#include <vector>

namespace tessaly {

struct Engine;
struct Settings;

// The threads that decode a picture's slices: decode_threads, or when that is 0
// TESSALY_DECODE_THREADS, or the processors the process may use.
int DecodeThreads(const Settings& s);

// What a slice thread found in one slice.
struct SliceResult {
  int64_t end_bit = 0;       // where its decoding stopped, in the gathered bytes
  int end_code = 0;          // left when it ended the picture
  int recoveries = 0;        // "V.E.!" to show
  bool ends_picture = false;
  bool unsafe = false;       // the picture must be decoded in order
  bool done = false;
};

// A picture's bytes and slices for the slice threads (kept from picture to
// picture so that nothing is allocated after the first ones).
struct SliceWork {
  std::vector<uint8_t> data;     // from the word that held the reader's position
  int64_t start_bit = 0;         // the reader's position in it
  std::vector<int64_t> slices;   // byte of each slice start code
  int64_t terminator = -1;       // byte of the start code that ends them
  bool truncated = false;        // the end of the sources or a stop came first
  bool limited = false;          // no such start code within the gathering's limit
  std::vector<int> task_first;
  std::vector<uint8_t> row_seen;
  std::vector<SliceResult> results;
  std::vector<uint8_t> backup;   // the rows' bytes before their tasks wrote them
  int64_t pictures_in_parallel = 0;  // since the engine began
  int64_t pictures_in_order = 0;
};

// Decodes the picture's slices into the current frame. Leaves the end code of the
// picture (0, or 4 / 10 when the picture ended early) in e.run.end_code.
void DecodeSlices(Engine& e);

// Shows "V.E.!" in the Statistics "Info" field and counts it.
void ShowDecodingError(Engine& e);

}  // namespace tessaly
