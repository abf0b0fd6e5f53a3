// checkasm: every SIMD kernel against its plain version on random and extreme
// input, and (with --bench) the time of each. One file per concern registers its
// kernels here.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu.h"

namespace tessaly::checkasm {

struct Context {
  std::mt19937_64 rng;
  int failures = 0;
  bool bench = false;
  void Fail(const std::string& what);
  // Nanoseconds per call of f, best of a few rounds.
  double Time(const std::function<void()>& f, int calls);
};

struct Concern {
  const char* name;
  void (*run)(Context&);
};

std::vector<Concern>& Registry();

// The SIMD tiers the kernel choice allows (sse2, avx2; fewer under TESSALY_CPU),
// lowest first, each with the processor flags lowered to it: a concern checks the
// table its XxxKernelsFor gives for `cpu` against its plain kernels.
struct Tier {
  const char* name;
  ProcessorFlags cpu;
};
std::vector<Tier> SimdTiers();

// The kernel fn_for(cpu) picks at each of SimdTiers(), named by its tier.
template <class Fn>
struct TierKernel {
  const char* name;
  Fn fn;
};
template <class For>
auto KernelsAtEachTier(For fn_for) {
  std::vector<TierKernel<decltype(fn_for(ProcessorFlags{}))>> k;
  for (const Tier& t : SimdTiers()) k.push_back({t.name, fn_for(t.cpu)});
  return k;
}

struct Register {
  Register(const char* name, void (*run)(Context&)) { Registry().push_back({name, run}); }
};

}  // namespace tessaly::checkasm
