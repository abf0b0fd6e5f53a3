// Start-code prefix search kernels.
#include <cstdio>

#include "checkasm/checkasm.h"
#include "input/start_code_scan.h"
#include "platform/cpu.h"

namespace tessaly::checkasm {
namespace {

auto Kernels() {
  return KernelsAtEachTier([](const ProcessorFlags& cpu) { return StartCodeKernelsFor(cpu).find_prefix; });
}

void Run(Context& c) {
  constexpr int kSize = 4096;
  // The end of a range is at most 4095, so the write at buf[to] below stays inside the buffer.
  std::vector<uint8_t> buf(kSize + 64);
  for (const auto& k : Kernels()) {
    for (int iter = 0; iter < 20000; ++iter) {
      // Dense in zeros and ones, or an extreme fill, with prefixes near the ends.
      const int mode = static_cast<int>(c.rng() % 6);
      for (int i = 0; i < kSize; ++i) {
        const unsigned r = static_cast<unsigned>(c.rng());
        // Modes 0 to 2 are constant fills; the others mix 3/8 zeros, 2/8 ones and 3/8 random
        // bytes.
        buf[i] = mode == 0 ? 0 : mode == 1 ? 1 : mode == 2 ? 0xFF : (r % 8 < 3 ? 0 : r % 8 < 5 ? 1 : uint8_t(r >> 8));
      }
      const int64_t from = static_cast<int64_t>(c.rng() % 200);
      // The length can be 0, so empty ranges are tested too.
      const int64_t to = from + static_cast<int64_t>(c.rng() % (kSize - from));
      if (mode >= 4 && to - from >= 3) {
        // A prefix at to - 3 is the last that fits whole, and one at from is the first.
        const int64_t at = c.rng() % 2 ? to - 3 : from;
        buf[at] = 0, buf[at + 1] = 0, buf[at + 2] = 1;
      }
      // Bytes outside [from, to) must not change the answer.
      buf[static_cast<size_t>(to)] = 1;
      if (from > 0) buf[static_cast<size_t>(from - 1)] = 0;
      const int64_t want = FindPrefixPlain(buf.data(), from, to);
      const int64_t got = k.fn(buf.data(), from, to);
      if (got != want) {
        char what[128];
        std::snprintf(what, sizeof what, "find_prefix_%s [%lld, %lld): %lld, plain %lld", k.name,
                      static_cast<long long>(from), static_cast<long long>(to), static_cast<long long>(got),
                      static_cast<long long>(want));
        c.Fail(what);
      }
    }
  }
  if (!c.bench) return;
  // Coded video: few zero pairs, no prefix in the buffer.
  for (int i = 0; i < kSize; ++i) buf[i] = static_cast<uint8_t>(c.rng() | 0x10);
  // Writing to a volatile keeps the compiler from dropping the timed calls.
  volatile int64_t sink = 0;
  const double plain = c.Time([&] { sink = FindPrefixPlain(buf.data(), 0, 2048); }, 20000);
  std::printf("  find_prefix_c       %8.1f ns / 2048 bytes\n", plain);
  for (const auto& k : Kernels()) {
    const double t = c.Time([&] { sink = k.fn(buf.data(), 0, 2048); }, 20000);
    std::printf("  find_prefix_%-7s %8.1f ns / 2048 bytes  (%.1fx)\n", k.name, t, plain / t);
  }
  (void)sink;
}

const Register kRegister("start_code_scan", Run);

}  // namespace
}  // namespace tessaly::checkasm
