// The start-code prefix search over one sector of coded video, per kernel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "input/start_code_scan.h"

namespace {

std::vector<uint8_t> Sector() {
  // Coded video is nearly free of zero pairs; give it a few.
  std::mt19937 rng(5);
  std::vector<uint8_t> b(2048 + 64);
  for (auto& x : b) x = static_cast<uint8_t>(rng() % 251 + 1);
  for (int i = 0; i < 8; ++i) b[rng() % 2000] = 0;
  return b;
}

template <tessaly::FindPrefixFn F>
void BM_FindPrefix(benchmark::State& state) {
  const tessaly::ProcessorFlags& cpu = tessaly::DetectProcessor();
#if defined(__x86_64__)
  if ((F == tessaly::FindPrefixSse2 && !cpu.sse2) || (F == tessaly::FindPrefixAvx2 && !cpu.avx2)) {
    state.SkipWithError("not supported by this processor");
    return;
  }
#endif
  (void)cpu;
  const std::vector<uint8_t> b = Sector();
  for (auto _ : state) benchmark::DoNotOptimize(F(b.data(), 0, 2048));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}

BENCHMARK(BM_FindPrefix<tessaly::FindPrefixPlain>)->Name("find_prefix/c");
#if defined(__x86_64__)
BENCHMARK(BM_FindPrefix<tessaly::FindPrefixSse2>)->Name("find_prefix/sse2");
BENCHMARK(BM_FindPrefix<tessaly::FindPrefixAvx2>)->Name("find_prefix/avx2");
#endif

}  // namespace
