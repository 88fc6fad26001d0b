// Which instruction set the vectorised operator paths use. All levels give the same
// bytes; tests force Plain to hold the fast paths equal to the literal loops.
//
// Each architecture has its own levels, in ascending order from Plain (so tests can
// walk them as 0..supportedKernelLevel()): SSE2, AVX2 and AVX-512 on x86-64, chosen
// at run time; NEON on AArch64, where it is always present; Plain alone elsewhere.
#pragma once

#if defined(__x86_64__)
#define VYR_KERNELS_X86 1
enum class KernelLevel { Plain = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };
#define VYR_KERNEL_LEVEL_CHOICES "plain|sse2|avx2|avx512"
#elif defined(__aarch64__)
#define VYR_KERNELS_NEON 1
enum class KernelLevel { Plain = 0, Neon = 1 };
#define VYR_KERNEL_LEVEL_CHOICES "plain|neon"
#else
enum class KernelLevel { Plain = 0 };
#define VYR_KERNEL_LEVEL_CHOICES "plain"
#endif

// Every level of this architecture, Plain first; they run where supportedKernelLevel()
// is at least their value.
extern const KernelLevel kKernelLevels[];
extern const int kKernelLevelCount;

// The best level this processor supports.
KernelLevel supportedKernelLevel();

// Process-wide; starts at supportedKernelLevel(). A request above it is lowered.
KernelLevel kernelLevel();
void setKernelLevel(KernelLevel level);

const char* kernelLevelName(KernelLevel level);
