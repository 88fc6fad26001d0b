// Element-wise activations: out[k] = f(in[k]).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

float reluOf(float x) {
  return x > 0.0f ? x : 0.0f;
}
float relu6Of(float x) {
  return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x);
}

template <int W>
VYR_INLINE size_t hardSwishVector(const float* in, float* out, size_t n) {
  using V = typename FloatVec<W>::Type;
  const V zero = splat<V>(0.0f), three = splat<V>(3.0f), six = splat<V>(6.0f),
          sixth = splat<V>(kOneSixth);
  size_t k = 0;
  for (; k + W <= n; k += W) {
    const V x = loadVec<V>(in + k);
    V t = x + three;
    t = t < zero ? zero : (t > six ? six : t);
    storeVec(out + k, (x * t) * sixth);
  }
  return k;
}

size_t hardSwishSse2(const float* in, float* out, size_t n) {
  return hardSwishVector<4>(in, out, n);
}
VYR_TARGET_AVX512 size_t hardSwishAvx512(const float* in, float* out, size_t n) {
  return hardSwishVector<16>(in, out, n);
}

template <int W>
VYR_INLINE size_t reluVector(const float* in, float* out, size_t n, bool six) {
  using V = typename FloatVec<W>::Type;
  size_t k = 0;
  for (; k + W <= n; k += W)
    storeVec(out + k, activateVec(six ? kActRelu6 : kActRelu, loadVec<V>(in + k)));
  return k;
}

size_t reluSse2(const float* in, float* out, size_t n, bool six) {
  return reluVector<4>(in, out, n, six);
}
VYR_TARGET_AVX512 size_t reluAvx512(const float* in, float* out, size_t n, bool six) {
  return reluVector<16>(in, out, n, six);
}

size_t elementCount(const TensorView& in, const TensorView& out) {
  return in.size < out.size ? in.size : out.size;
}

}  // namespace

void ops::hardSwish(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
  if (level == KernelLevel::Avx512)
    k = hardSwishAvx512(in.data, out.data, n);
  else if (level != KernelLevel::Plain)
    k = hardSwishSse2(in.data, out.data, n);
  for (; k < n; ++k) out.data[k] = hardSwishOf(in.data[k]);
}

void ops::relu(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
  if (level == KernelLevel::Avx512)
    k = reluAvx512(in.data, out.data, n, false);
  else if (level != KernelLevel::Plain)
    k = reluSse2(in.data, out.data, n, false);
  for (; k < n; ++k) out.data[k] = reluOf(in.data[k]);
}

void ops::relu6(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
  if (level == KernelLevel::Avx512)
    k = reluAvx512(in.data, out.data, n, true);
  else if (level != KernelLevel::Plain)
    k = reluSse2(in.data, out.data, n, true);
  for (; k < n; ++k) out.data[k] = relu6Of(in.data[k]);
}

namespace {

// exp in double, rounded once to float; the sum and the division in float.
float sigmoidOf(float x) {
  const float e = static_cast<float>(std::exp(-static_cast<double>(x)));
  return 1.0f / (e + 1.0f);
}

// Most mask logits lie where the result does not depend on exp's last bits: from 17
// on, e < 4.2e-8 vanishes beside 1 (half an ulp of 1 is 6e-8), so the result is 1;
// from -89 down, exp(89) = 4.5e38 rounds to float infinity, so the result is +0.
float sigmoidShortcut(float x) {
  if (x >= 17.0f) return 1.0f;
  if (x <= -89.0f) return 0.0f;
  return sigmoidOf(x);
}

// sigmoidShortcut on many values at once, bit for bit. exp(-x) comes from a
// polynomial in double that stays within a few units in the last place of a double
// (one, measured against the library over 36 million inputs); rounded to float it
// equals the library's exp rounded to float unless the double lies near a point
// halfway between two floats. A block of values where any one lies that near
// (within kHalfwayMargin double ulps, far beyond both errors) or is NaN is done
// again by the scalar path: about one block in 25000.
constexpr int64_t kHalfwayMargin = 1024;
constexpr size_t kSigmoidBlock = 64;

typedef double Double8 __attribute__((vector_size(64)));
typedef int64_t Long8 __attribute__((vector_size(64)));

template <class V, class T>
VYR_INLINE V lanes(T x) {
  V v;
  for (unsigned k = 0; k < sizeof(V) / sizeof(T); ++k) v[k] = x;
  return v;
}

// AVX-512 only, and not a template inlined into a target wrapper as the other
// kernels are: the 64-bit comparisons would then be split into scalar code (the
// body is lowered for the baseline first), and with AVX2 the polynomial is no
// faster than the library's exp. Returns the count done (whole blocks).
VYR_TARGET_AVX512 size_t sigmoidAvx512(const float* in, float* out, size_t n) {
  using F = Float8;
  using D = Double8;
  using L = Long8;
  constexpr int H = 8;
  const F one = lanes<F>(1.0f), zero = lanes<F>(0.0f), top = lanes<F>(17.0f),
          bottom = lanes<F>(-89.0f);
  const D shifter = lanes<D>(6755399441055744.0);  // 1.5 * 2^52: adding it rounds to integer
  const D log2e = lanes<D>(1.4426950408889634);
  const D ln2Hi = lanes<D>(6.93147180369123816490e-01);  // ends in zeros: m * ln2Hi is exact
  const D ln2Lo = lanes<D>(1.90821492927058770002e-10);
  const L exponentBias = lanes<L>(int64_t(0x4338000000000000) - 1023);
  const L dropped = lanes<L>((int64_t(1) << 29) - 1), halfway = lanes<L>(int64_t(1) << 28);
  const L margin = lanes<L>(kHalfwayMargin), minusMargin = lanes<L>(-kHalfwayMargin);
  const D c1 = lanes<D>(1.0), c2 = lanes<D>(0.5), c3 = lanes<D>(1.0 / 6.0),
          c4 = lanes<D>(1.0 / 24.0), c5 = lanes<D>(1.0 / 120.0), c6 = lanes<D>(1.0 / 720.0),
          c7 = lanes<D>(1.0 / 5040.0), c8 = lanes<D>(1.0 / 40320.0), c9 = lanes<D>(1.0 / 362880.0),
          c10 = lanes<D>(1.0 / 3628800.0), c11 = lanes<D>(1.0 / 39916800.0),
          c12 = lanes<D>(1.0 / 479001600.0), c13 = lanes<D>(1.0 / 6227020800.0);
  size_t k0 = 0;
  for (; k0 + kSigmoidBlock <= n; k0 += kSigmoidBlock) {
    L redo = lanes<L>(int64_t(0));
    for (size_t k = k0; k < k0 + kSigmoidBlock; k += H) {
      const F x = loadVec<F>(in + k);
      // The saturated ends and NaN are computed on 0 and replaced or done again.
      const F inside = (x < top) & (x > bottom) ? -x : zero;
      const D a = __builtin_convertvector(inside, D);
      // a = m ln2 + r, |r| <= ln2 / 2, and exp(r) by Taylor to r^13 / 13!.
      const D t = a * log2e + shifter;
      const D m = t - shifter;
      const D r = (a - m * ln2Hi) - m * ln2Lo;
      D p = c13 * r + c12;
      p = p * r + c11;
      p = p * r + c10;
      p = p * r + c9;
      p = p * r + c8;
      p = p * r + c7;
      p = p * r + c6;
      p = p * r + c5;
      p = p * r + c4;
      p = p * r + c3;
      p = p * r + c2;
      p = p * r + c1;
      p = p * r + c1;
      L bits;
      std::memcpy(&bits, &t, sizeof bits);
      bits = (bits - exponentBias) << 52;  // 2^m
      D scale;
      std::memcpy(&scale, &bits, sizeof scale);
      const D e = p * scale;
      std::memcpy(&bits, &e, sizeof bits);
      const L fromHalfway = (bits & dropped) - halfway;
      redo |= ((fromHalfway < margin) & (fromHalfway > minusMargin)) |
              __builtin_convertvector(x != x, L);
      F y = one / (__builtin_convertvector(e, F) + one);
      y = x >= top ? one : y;
      y = x <= bottom ? zero : y;
      storeVec(out + k, y);
    }
    int64_t any = 0;
    for (int l = 0; l < H; ++l) any |= redo[l];
    if (any)
      for (size_t k = k0; k < k0 + kSigmoidBlock; ++k) out[k] = sigmoidShortcut(in[k]);
  }
  return k0;
}

}  // namespace

void ops::sigmoid(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  if (kernelLevel() == KernelLevel::Plain) {
    for (size_t k = 0; k < n; ++k) out.data[k] = sigmoidOf(in.data[k]);
  } else {
    size_t k = 0;
    if (kernelLevel() == KernelLevel::Avx512) k = sigmoidAvx512(in.data, out.data, n);
    for (; k < n; ++k) out.data[k] = sigmoidShortcut(in.data[k]);
  }
}
