/*
 * Finds out which instruction sets the processor and system offer and settles, once per process,
 * which of them the kernels may use. Raw CPUID words become flags, the flags are cut to a tier
 * asked for by option or environment, and the result is kept in a function-local static. SetCpuCap
 * therefore has to come before the first KernelCpu or CpuCapNote, either of which fixes the
 * choice.
 */
#include "platform/cpu.h"

#include <atomic>
#include <cstdlib>

#include "project/setting_codes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tessaly {

CpuidWords ReadCpuid() {
  CpuidWords w;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  unsigned max_std = __get_cpuid_max(0, nullptr);
  if (max_std >= 1) {
    __cpuid(1, a, b, c, d);
    w.std1_edx = d;
    w.std1_ecx = c;
    // OSXSAVE and AVX, then XCR0 bits 1 and 2 (XMM and YMM state).
    if ((c & (1u << 27)) && (c & (1u << 28))) {
      // xgetbv faults unless the system has set OSXSAVE, so the test above has to come first.
      unsigned lo, hi;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      w.os_avx = (lo & 6u) == 6u;
    }
  }
  if (max_std >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    w.std7_ebx = b;
  }
  // The extended function is queried whatever the highest extended function is.
  __cpuid(0x80000001u, a, b, c, d);
  w.ext1_edx = d;
#endif
  return w;
}

ProcessorFlags FlagsFromCpuid(const CpuidWords& w) {
  ProcessorFlags f;
  f.mmx = (w.std1_edx >> 23) & 1;
  const bool sse = (w.std1_edx >> 25) & 1;
  // AMD's extended MMX bit announces the integer part of SSE on processors without the float part.
  f.sse_integer = sse || ((w.ext1_edx >> 22) & 1);
  f.sse_float = sse;
  f.sse2 = sse && ((w.std1_edx >> 26) & 1);
  f.amd_3dnow = (w.ext1_edx >> 31) & 1;
  // Requiring sse2 here keeps the tiers nested, as BestTier and CapFlags expect.
  f.avx2 = f.sse2 && w.os_avx && ((w.std7_ebx >> 5) & 1);
  return f;
}

const ProcessorFlags& DetectProcessor() {
  static const ProcessorFlags flags = FlagsFromCpuid(ReadCpuid());
  return flags;
}

int BestIntegerIdct(const ProcessorFlags& f) {
  if (f.sse2) return kIdctSse2Mmx;
  if (f.sse_integer) return kIdctSseMmx;
  return kIdctMmx;
}

const char* CpuTierName(CpuTier t) {
  switch (t) {
    case CpuTier::kPlain: return "plain";
    case CpuTier::kSse2: return "sse2";
    case CpuTier::kAvx2: return "avx2";
  }
  return "plain";
}

// Leaves *t alone when no name matches; ChooseKernelCpu relies on this to keep its starting cap.
bool ParseCpuTier(std::string_view name, CpuTier* t) {
  for (CpuTier c : kCpuTiers)
    if (name == CpuTierName(c)) {
      *t = c;
      return true;
    }
  return false;
}

CpuTier BestTier(const ProcessorFlags& f) {
  if (f.avx2) return CpuTier::kAvx2;
  if (f.sse2) return CpuTier::kSse2;
  return CpuTier::kPlain;
}

ProcessorFlags CapFlags(const ProcessorFlags& f, CpuTier cap) {
  ProcessorFlags c = f;
  if (cap < CpuTier::kAvx2) c.avx2 = false;
  // Below SSE2 the whole set is replaced, so detected MMX, integer SSE and 3DNow! are dropped as
  // well.
  if (cap < CpuTier::kSse2) c = ProcessorFlags{};
  return c;
}

ProcessorFlags ChooseKernelCpu(const ProcessorFlags& detected, const char* option, const char* env, std::string* note) {
  note->clear();
  // Starting from the detected tier means that with no request nothing is cut. An option that
  // parses hides the environment; one that does not falls through to it.
  CpuTier cap = BestTier(detected);
  std::string asked;
  if (option && ParseCpuTier(option, &cap)) {
    asked = std::string("--cpu ") + option;
  } else if (env && *env) {
    if (ParseCpuTier(env, &cap))
      asked = std::string("TESSALY_CPU=") + env;
    else
      *note = std::string("TESSALY_CPU=") + env + " is not plain, sse2 or avx2: ignored";
  }
  const ProcessorFlags flags = CapFlags(detected, cap);
  // A cap can only lower: avx2 asked of an SSE2 processor leaves its flags as they are and only
  // sets the note.
  if (!asked.empty() && BestTier(flags) < cap)
    *note = asked + ": this processor has " + CpuTierName(BestTier(flags)) + " at most, using that";
  return flags;
}

namespace {

// The cap given by SetCpuCap, -1 when none; and whether KernelCpu() has fixed the choice.
std::atomic<int> g_cap{-1};
std::atomic<bool> g_fixed{false};

struct KernelChoice {
  ProcessorFlags flags;
  std::string note;
};

const KernelChoice& Choice() {
  static const KernelChoice choice = [] {
    KernelChoice c;
    const int given = g_cap.load();
    // The stored tier goes back to its name because ChooseKernelCpu takes the option as text;
    // nullptr lets the environment decide.
    c.flags = ChooseKernelCpu(DetectProcessor(), given >= 0 ? CpuTierName(static_cast<CpuTier>(given)) : nullptr,
                              std::getenv("TESSALY_CPU"), &c.note);
    g_fixed = true;
    return c;
  }();
  return choice;
}

}  // namespace

bool SetCpuCap(std::string_view name) {
  CpuTier t;
  if (g_fixed || !ParseCpuTier(name, &t)) return false;
  g_cap = static_cast<int>(t);
  return true;
}

const ProcessorFlags& KernelCpu() { return Choice().flags; }

std::string CpuCapNote() { return Choice().note; }

}  // namespace tessaly
