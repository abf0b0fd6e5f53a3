// The 48 -> 44.1 kHz converter: a direct polyphase filter on a grid of 7056000
// points per second, where input samples lie every 147 points and output samples
// every 160. Each output frame is the sum of the inputs within N grid points of it,
// weighted by a Kaiser-windowed (beta 10) ideal low-pass at their distance; the
// response is symmetric, so output 0 is centred on input 0 and nothing is delayed.
//
// Input goes into a ring of two halves of 16384 frames; each half, once full, is
// released and every output whose window lies within the released frames is
// written to the caller's file. The stream is preceded by silence.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "audio/src/src_kernels.h"

namespace tessaly {

constexpr int kSrcHalfFrames = 16384;
constexpr int kSrcRingFrames = 2 * kSrcHalfFrames;
constexpr int kSrcHalfBytes = kSrcHalfFrames * 4;
constexpr int kSrcPhases = 147;

// Cut-off and half length (grid points) of SRC_Precision 1..4 ("Low", "Mid",
// "High", "UltraHigh").
struct SrcParameters {
  double fc;
  int N;
};
SrcParameters SrcParametersFor(int src_precision);

// The modified Bessel function I0 by its power series (terms added while > 1e-10).
double BesselI0(double x);

// T[0..N]: the impulse response at grid distance 0..N.
std::vector<double> SrcCoefficients(const SrcParameters& p);

struct SrcState {
  SrcState();
  ~SrcState();
  SrcState(const SrcState&) = delete;
  SrcState& operator=(const SrcState&) = delete;

  SrcParameters params{};
  std::vector<double> T;  // SrcCoefficients
  // Per phase p = -n (0..146): the coefficients of the window's taps k = 0, 1, ...,
  // T[|n + N - 147 k|], padded with zeros to row_stride; lens[p] the padded length.
  std::vector<double> rows;
  int row_stride = 0;
  int lens[kSrcPhases] = {};
  int taps[kSrcPhases] = {};  // unpadded tap count of each phase

  // SrcRing: 16-bit stereo frames as they are in a WAV file.
  std::vector<int16_t> ring;
  // The released frames as doubles, left and right apart, with the first frames of
  // the ring repeated after its end so that a window never wraps.
  std::vector<double> left, right;

  int write_index = 0;    // frames, 0..32767
  int64_t available = 0;  // stream frames released (a multiple of 16384)
  int64_t b = 0, a = 0;   // first and last input of the current output
  int n = 0, m = 0;       // their phases
  uint8_t partial[4] = {};  // bytes of a frame that SrcFeed has not completed
  int partial_fill = 0;

  int64_t frames_out = 0;  // output frames written since SrcInit
  SrcKernels kernels{};
  std::vector<int16_t> out;  // one release's output frames
  // Threads of the engine's pool that share the output frames of one release
  // (each frame is computed alone, so the result is the same for any number).
  int threads = 1;
};

// Threads a conversion uses by default: the processor's, at most 8.
int SrcDefaultThreads();

// Starts a conversion at SRC_Precision 1..4 with the given kernels on `threads`
// threads (the caller's among them).
void SrcInit(SrcState& s, int src_precision, const SrcKernels& kernels, int threads = 1);
// The processor's best kernels on SrcDefaultThreads().
void SrcInit(SrcState& s, int src_precision);

// Appends 16-bit stereo bytes at the write index (any count; a partial frame waits
// for the next call), processing every half that fills. False when a write failed.
bool SrcFeed(SrcState& s, std::FILE* out, const uint8_t* bytes, int64_t count, int32_t& peak);
// Releases the next half and writes every output frame whose window it completes;
// raises peak to the largest absolute output value. False when the write failed.
bool SrcProcessHalf(SrcState& s, std::FILE* out, int32_t& peak);
// End of the input: silence from the write index to the end of its half, then one
// SrcProcessHalf.
bool SrcFlush(SrcState& s, std::FILE* out, int32_t& peak);

// Bytes of converted data a header declares for `input_bytes` of 48 kHz input:
// floor(input x 0.91875 / 4) x 4.
int64_t SrcDeclaredBytes(int64_t input_bytes);

}  // namespace tessaly
