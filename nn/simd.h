// Fixed-width float vectors for the fast operator paths. Arithmetic on them is
// element-wise IEEE float, exactly as the scalar loops: a product and a sum stay
// two roundings because nn/ is compiled with -ffp-contract=off.
//
// Kernel bodies are templates on the width W, force-inlined into one small wrapper
// per instruction set (VYR_TARGET_*), so the same source serves SSE2, AVX2 and
// AVX-512 and the wrapper is chosen at run time by kernelLevel(). Width 4 needs no
// target: it is SSE2 on x86-64 and NEON on AArch64, both in the baseline.
#pragma once

#include <cstring>

#define VYR_INLINE __attribute__((always_inline)) inline
// Built under a sanitizer, the kernels keep fewer specialised copies of their tiles
// (the fixed input steps, an activation fixed per copy): instrumented, each copy took
// the compiler minutes. The tiles left are the same loops, reading the step or the
// activation at run time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYR_FEWER_COPIES 1
#endif
// Tile loops over pixels and vectors must unroll, or the accumulators live in memory.
#define VYR_UNROLL _Pragma("GCC unroll 16")
#if defined(__x86_64__)
#define VYR_TARGET_AVX2 __attribute__((target("avx2")))
#define VYR_TARGET_AVX512 __attribute__((target("avx512f")))
#endif

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float16 __attribute__((vector_size(64)));

template <int W>
struct FloatVec;
template <>
struct FloatVec<4> {
  using Type = Float4;
};
template <>
struct FloatVec<8> {
  using Type = Float8;
};
template <>
struct FloatVec<16> {
  using Type = Float16;
};

// Integer lanes of the same widths, for masks.
typedef int Int4 __attribute__((vector_size(16)));
typedef int Int8 __attribute__((vector_size(32)));
typedef int Int16 __attribute__((vector_size(64)));

template <int W>
struct IntVec;
template <>
struct IntVec<4> {
  using Type = Int4;
};
template <>
struct IntVec<8> {
  using Type = Int8;
};
template <>
struct IntVec<16> {
  using Type = Int16;
};

template <class V>
VYR_INLINE V loadVec(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
VYR_INLINE void storeVec(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Exact broadcast (adding to a zero vector would turn -0.0 into +0.0).
template <class V>
VYR_INLINE V splat(float x) {
  V v;
  for (unsigned k = 0; k < sizeof(V) / sizeof(float); ++k) v[k] = x;
  return v;
}
