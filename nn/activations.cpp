// Element-wise activations: out[k] = f(in[k]).
#include <cmath>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

constexpr float kOneSixth = 0.16666667f;  // 0x3E2AAAAB: a product, not a division by 6

float hardSwishOf(float x) {
  float t = x + 3.0f;
  if (t < 0.0f)
    t = 0.0f;
  else if (t > 6.0f)
    t = 6.0f;
  return (x * t) * kOneSixth;
}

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

}  // namespace

void ops::sigmoid(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  if (kernelLevel() == KernelLevel::Plain) {
    for (size_t k = 0; k < n; ++k) out.data[k] = sigmoidOf(in.data[k]);
  } else {
    for (size_t k = 0; k < n; ++k) out.data[k] = sigmoidShortcut(in.data[k]);
  }
}
