// Runs an operator at the process's kernel level: k.plain() for the literal loops, or
// k.vector<W>() with W-float vectors, compiled for the matching instruction set.
// vector<W> must be VYR_INLINE so that its body is compiled inside these wrappers.
#pragma once

#include "nn/kernel_level.h"
#include "nn/simd.h"

// SSE2 on x86-64, NEON on AArch64.
template <class K>
void runVector4(const K& k) {
  k.template vector<4>();
}

#if defined(VYR_KERNELS_X86)
template <class K>
VYR_TARGET_AVX2 void runVectorAvx2(const K& k) {
  k.template vector<8>();
}
template <class K>
VYR_TARGET_AVX512 void runVectorAvx512(const K& k) {
  k.template vector<16>();
}

// `highest` caps the level, for operators whose higher level has nothing to add.
template <class K>
void runAtKernelLevel(const K& k, KernelLevel highest = KernelLevel::Avx512) {
  switch (kernelLevel() > highest ? highest : kernelLevel()) {
    case KernelLevel::Avx512:
      runVectorAvx512(k);
      break;
    case KernelLevel::Avx2:
      runVectorAvx2(k);
      break;
    case KernelLevel::Sse2:
      runVector4(k);
      break;
    case KernelLevel::Plain:
      k.plain();
      break;
  }
}
#elif defined(VYR_KERNELS_NEON)
template <class K>
void runAtKernelLevel(const K& k, KernelLevel highest = KernelLevel::Neon) {
  if (kernelLevel() == KernelLevel::Neon && highest == KernelLevel::Neon)
    runVector4(k);
  else
    k.plain();
}
#else
template <class K>
void runAtKernelLevel(const K& k, KernelLevel = KernelLevel::Plain) {
  k.plain();
}
#endif
