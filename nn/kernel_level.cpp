/*
 * Chooses the vector instruction level for operators. detect() asks the processor once, and
 * supportedKernelLevel caches its answer in a function-local static. level() holds a process-wide
 * atomic that starts at that level, and setKernelLevel lowers requests above it. Relaxed loads and
 * stores order no other memory.
 */
#include "nn/kernel_level.h"

#include <atomic>

#if defined(VYR_KERNELS_X86)
const KernelLevel kKernelLevels[] = {KernelLevel::Plain, KernelLevel::Sse2, KernelLevel::Avx2,
                                     KernelLevel::Avx512};
#elif defined(VYR_KERNELS_NEON)
const KernelLevel kKernelLevels[] = {KernelLevel::Plain, KernelLevel::Neon};
#else
const KernelLevel kKernelLevels[] = {KernelLevel::Plain};
#endif
// Four levels on x86-64, two on AArch64, one elsewhere.
const int kKernelLevelCount = sizeof kKernelLevels / sizeof kKernelLevels[0];

namespace {

KernelLevel detect() {
#if defined(VYR_KERNELS_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return KernelLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return KernelLevel::Avx2;
  return KernelLevel::Sse2;  // the x86-64 baseline
#elif defined(VYR_KERNELS_NEON)
  return KernelLevel::Neon;  // part of the AArch64 baseline
#else
  return KernelLevel::Plain;
#endif
}

std::atomic<int>& level() {
  // Initialised on first use, so detection runs before the first read.
  static std::atomic<int> current{static_cast<int>(supportedKernelLevel())};
  return current;
}

}  // namespace

KernelLevel supportedKernelLevel() {
  static const KernelLevel best = detect();
  return best;
}

KernelLevel kernelLevel() {
  return static_cast<KernelLevel>(level().load(std::memory_order_relaxed));
}

void setKernelLevel(KernelLevel requested) {
  const KernelLevel best = supportedKernelLevel();
  // Relies on ascending enumerator values: asking for Avx512 on an AVX2-only processor stores
  // Avx2.
  level().store(static_cast<int>(requested > best ? best : requested), std::memory_order_relaxed);
}

const char* kernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Plain:
      return "plain";
#if defined(VYR_KERNELS_X86)
    case KernelLevel::Sse2:
      return "sse2";
    case KernelLevel::Avx2:
      return "avx2";
    case KernelLevel::Avx512:
      return "avx512";
#elif defined(VYR_KERNELS_NEON)
    case KernelLevel::Neon:
      return "neon";
#endif
  }
  // Values that are not enumerators of this architecture give "?".
  return "?";
}
