// Processor capability flags, read once at start-up, and the one choice of
// instruction set that every kernel table is filled from.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

struct ProcessorFlags {
  bool mmx = false;
  bool sse_integer = false;   // SSE, or the MMX extensions of AMD processors
  bool sse_float = false;
  bool sse2 = false;
  bool amd_3dnow = false;
  bool avx2 = false;          // not shown anywhere; selects the wider kernels
};

// Raw CPUID register values that the flags are derived from (function 1 EDX,
// extended function 0x80000001 EDX, function 7 EBX). Split out so that the
// derivation can be tested for processors we do not have.
struct CpuidWords {
  uint32_t std1_edx = 0;
  uint32_t std1_ecx = 0;
  uint32_t ext1_edx = 0;
  uint32_t std7_ebx = 0;
  bool os_avx = false;        // XGETBV says the OS saves the YMM state
};

CpuidWords ReadCpuid();
ProcessorFlags FlagsFromCpuid(const CpuidWords& w);

// Detects once and caches; thread-safe.
const ProcessorFlags& DetectProcessor();

// iDCT_Algorithm code of the best integer inverse DCT: 5 with SSE2, else 2 with
// the SSE integer extensions, else 1.
int BestIntegerIdct(const ProcessorFlags& f);

// Instruction-set tiers of the kernel tables, lowest first.
enum class CpuTier { kPlain, kSse2, kAvx2 };
constexpr CpuTier kCpuTiers[] = {CpuTier::kPlain, CpuTier::kSse2, CpuTier::kAvx2};

const char* CpuTierName(CpuTier t);  // "plain", "sse2", "avx2"
bool ParseCpuTier(std::string_view name, CpuTier* t);
// Highest tier the flags allow.
CpuTier BestTier(const ProcessorFlags& f);
// The flags lowered to at most `cap`: plain clears every SIMD flag, sse2 clears AVX2.
ProcessorFlags CapFlags(const ProcessorFlags& f, CpuTier cap);

// The kernel flags from the detected ones, the --cpu name (or nullptr) and the
// value of TESSALY_CPU (or nullptr); `note` as CpuCapNote() says.
ProcessorFlags ChooseKernelCpu(const ProcessorFlags& detected, const char* option, const char* env, std::string* note);

// Lowers the instruction set of the kernel tables (tessaly-cli --cpu); takes
// precedence over the environment variable TESSALY_CPU. Only before the first
// KernelCpu() call: returns false after it, or for an unknown name.
bool SetCpuCap(std::string_view name);
// The flags every kernel table is filled from: the detected ones lowered by the
// cap. Fixed at the first call; thread-safe.
const ProcessorFlags& KernelCpu();
// One line for the user when the cap asked for more than the processor has, or
// TESSALY_CPU held an unknown name; empty otherwise.
std::string CpuCapNote();

}  // namespace tessaly
