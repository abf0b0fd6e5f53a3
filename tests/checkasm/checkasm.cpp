/*
 * Runs the registered concerns one after another on a single Context, whose random generator and
 * failure count carry over from one to the next. Register objects fill Registry() before main
 * starts; main then seeds the generator, runs the list and turns the count into the exit status.
 */
#include "checkasm/checkasm.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace tessaly::checkasm {

std::vector<Concern>& Registry() {
  // Built on first use, so Register objects in other source files can add to it whatever the order
  // of static initialization.
  static std::vector<Concern> r;
  return r;
}

std::vector<Tier> SimdTiers() {
  std::vector<Tier> t;
  for (CpuTier tier : kCpuTiers)
    if (tier != CpuTier::kPlain && tier <= BestTier(KernelCpu())) t.push_back({CpuTierName(tier), CapFlags(KernelCpu(), tier)});
  return t;
}

void Context::Fail(const std::string& what) {
  // Printing stops after 20 failures but counting goes on, because main compares the counts.
  if (failures < 20) std::fprintf(stderr, "  FAIL %s\n", what.c_str());
  ++failures;
}

double Context::Time(const std::function<void()>& f, int calls) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
  }
  return best;
}

}  // namespace tessaly::checkasm

int main(int argc, char** argv) {
  using namespace tessaly::checkasm;
  Context c;
  uint64_t seed = 20261222;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--bench")) c.bench = true;
    else if (!std::strncmp(argv[i], "--seed=", 7)) seed = std::strtoull(argv[i] + 7, nullptr, 10);
    else {
      std::fprintf(stderr, "usage: checkasm [--bench] [--seed=N]\n");
      return 2;
    }
  }
  c.rng.seed(seed);
  std::printf("checkasm seed %llu\n", static_cast<unsigned long long>(seed));
  for (const Concern& concern : Registry()) {
    const int before = c.failures;
    concern.run(c);
    std::printf("%-16s %s\n", concern.name, c.failures == before ? "ok" : "FAILED");
  }
  return c.failures ? 1 : 0;
}
