// checkasm: every SIMD kernel against its plain version on random and extreme
// input, and (with --bench) the time of each. One file per concern registers its
// kernels here.
#pragma once
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

struct Register {
  Register(const char* name, void (*run)(Context&)) { Registry().push_back({name, run}); }
};

}  // namespace tessaly::checkasm
