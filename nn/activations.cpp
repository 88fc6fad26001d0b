// Element-wise activations: out[k] = f(in[k]).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "nn/kernel_level.h"
#if defined(VYR_KERNELS_X86)
// GCC 12 sees the undefined upper halves inside some AVX-512 intrinsics as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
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

// SSE2 on x86-64, NEON on AArch64.
size_t hardSwishVector4(const float* in, float* out, size_t n) {
  return hardSwishVector<4>(in, out, n);
}
#if defined(VYR_KERNELS_X86)
VYR_TARGET_AVX512 size_t hardSwishAvx512(const float* in, float* out, size_t n) {
  return hardSwishVector<16>(in, out, n);
}
#endif

template <int W>
VYR_INLINE size_t reluVector(const float* in, float* out, size_t n, bool six) {
  using V = typename FloatVec<W>::Type;
  size_t k = 0;
  for (; k + W <= n; k += W)
    storeVec(out + k, activateVec(six ? kActRelu6 : kActRelu, loadVec<V>(in + k)));
  return k;
}

size_t reluVector4(const float* in, float* out, size_t n, bool six) {
  return reluVector<4>(in, out, n, six);
}
#if defined(VYR_KERNELS_X86)
VYR_TARGET_AVX512 size_t reluAvx512(const float* in, float* out, size_t n, bool six) {
  return reluVector<16>(in, out, n, six);
}
#endif

size_t elementCount(const TensorView& in, const TensorView& out) {
  return in.size < out.size ? in.size : out.size;
}

}  // namespace

void ops::hardSwish(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
#if defined(VYR_KERNELS_X86)
  if (level == KernelLevel::Avx512)
    k = hardSwishAvx512(in.data, out.data, n);
  else if (level != KernelLevel::Plain)
    k = hardSwishVector4(in.data, out.data, n);
#else
  if (level != KernelLevel::Plain) k = hardSwishVector4(in.data, out.data, n);
#endif
  for (; k < n; ++k) out.data[k] = hardSwishOf(in.data[k]);
}

void ops::relu(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
#if defined(VYR_KERNELS_X86)
  if (level == KernelLevel::Avx512)
    k = reluAvx512(in.data, out.data, n, false);
  else if (level != KernelLevel::Plain)
    k = reluVector4(in.data, out.data, n, false);
#else
  if (level != KernelLevel::Plain) k = reluVector4(in.data, out.data, n, false);
#endif
  for (; k < n; ++k) out.data[k] = reluOf(in.data[k]);
}

void ops::relu6(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  size_t k = 0;
  const KernelLevel level = kernelLevel();
#if defined(VYR_KERNELS_X86)
  if (level == KernelLevel::Avx512)
    k = reluAvx512(in.data, out.data, n, true);
  else if (level != KernelLevel::Plain)
    k = reluVector4(in.data, out.data, n, true);
#else
  if (level != KernelLevel::Plain) k = reluVector4(in.data, out.data, n, true);
#endif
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

#if defined(VYR_KERNELS_X86)
// sigmoidShortcut on many values at once, bit for bit. exp(-x) comes from a table
// and a short polynomial in double: with -x = (16m + j) ln2/16 + r, |r| <= ln2/32,
// exp(-x) = 2^m 2^(j/16) exp(r), where 2^(j/16) is one of 16 rounded doubles and
// exp(r) is Taylor's polynomial to r^7 / 7!, whose remainder is below 2^-59. With
// the roundings of the table entry (half an ulp), the polynomial (three steps near
// 1, half an ulp each) and the product (half an ulp), the result stays within 5
// double ulps of the true exp: 3.8 at most over every float x in (-89, 17), measured
// against expl; the library's own error is below 1. Rounded to float it equals the
// library's exp rounded to float unless the double lies near a point halfway between
// two floats: a lane that lies that near (within kHalfwayMargin double ulps, far
// beyond both errors) or is NaN is done again by the scalar path, about one lane in
// a million. The polynomial uses fused multiply-adds on purpose: its roundings only
// have to stay inside that bound, and they are the same on every AVX-512 processor.
constexpr int64_t kHalfwayMargin = 1024;

template <class V, class T>
VYR_INLINE V lanes(T x) {
  V v;
  for (unsigned k = 0; k < sizeof(V) / sizeof(T); ++k) v[k] = x;
  return v;
}

alignas(64) constexpr double kTwoToSixteenths[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};

// exp(-x) in double for -89 < x < 17 (and x = 0). Plain vector arithmetic where it
// will do; intrinsics for the fused steps and the table.
VYR_TARGET_AVX512 VYR_INLINE __m512d expOfMinus(__m512d x) {
  const __m512d shifter = lanes<__m512d>(6755399441055744.0);  // 1.5 * 2^52: rounds to integer
  // ln2 / 16 in two parts; the first ends in zeros, so n times it is exact for |n| < 2^20.
  const __m512d ln2Hi = lanes<__m512d>(6.93147180369123816490e-01 / 16);
  const __m512d ln2Lo = lanes<__m512d>(1.90821492927058770002e-10 / 16);
  const __m512d t = _mm512_fmadd_pd(x, lanes<__m512d>(-23.083120654223414), shifter);  // -16x/ln2
  const __m512d n = t - shifter;
  const __m512d s = _mm512_fmadd_pd(n, ln2Lo, _mm512_fmadd_pd(n, ln2Hi, x));  // -r
  // Taylor to r^7 / 7!, by pairs (Estrin) for a short chain.
  const __m512d s2 = s * s, s4 = s2 * s2;
  const __m512d p01 = lanes<__m512d>(1.0) - s;
  const __m512d p23 = _mm512_fmadd_pd(lanes<__m512d>(-1.0 / 6), s, lanes<__m512d>(1.0 / 2));
  const __m512d p45 = _mm512_fmadd_pd(lanes<__m512d>(-1.0 / 120), s, lanes<__m512d>(1.0 / 24));
  const __m512d p67 = _mm512_fmadd_pd(lanes<__m512d>(-1.0 / 5040), s, lanes<__m512d>(1.0 / 720));
  const __m512d p =
      _mm512_fmadd_pd(s4, _mm512_fmadd_pd(s2, p67, p45), _mm512_fmadd_pd(s2, p23, p01));
  // The low 4 bits of t are j and pick the table entry; the rest, m, goes to the exponent.
  const __m512i tBits = _mm512_castpd_si512(t);
  const __m512d table = _mm512_permutex2var_pd(_mm512_load_pd(kTwoToSixteenths), tBits,
                                               _mm512_load_pd(kTwoToSixteenths + 8));
  return _mm512_castsi512_pd(_mm512_castpd_si512(table) + ((tBits >> 4) << 52)) * p;
}

// exp(-x) rounded to float, and the lanes of `live` whose double lies near a float
// halfway point: the 29 bits the rounding drops, less the halfway pattern, are within
// the margin.
VYR_TARGET_AVX512 VYR_INLINE __m256 expOfMinusInFloat(__m256 x, __mmask8 live,
                                                      __mmask8* nearHalfway) {
  const __m512d e = expOfMinus(_mm512_cvtps_pd(x));
  const __m512i dropped =
      (_mm512_castpd_si512(e) - ((int64_t(1) << 28) - kHalfwayMargin)) & ((int64_t(1) << 29) - 1);
  *nearHalfway =
      _mm512_mask_cmplt_epu64_mask(live, dropped, lanes<__m512i>(int64_t(2 * kHalfwayMargin)));
  return _mm512_cvtpd_ps(e);
}

// AVX-512 only: it leans on the mask registers, the permute across two registers for
// the table and the unsigned 64-bit comparison, which AVX2 lacks; below AVX-512 the
// scalar path does all. Vectors whose every lane is saturated skip the exp. Returns
// the count done.
VYR_TARGET_AVX512 size_t sigmoidAvx512(const float* in, float* out, size_t n) {
  const __m512 one = lanes<__m512>(1.0f), top = lanes<__m512>(17.0f),
               bottom = lanes<__m512>(-89.0f);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m512 x = _mm512_loadu_ps(in + k);
    const __mmask16 high = _mm512_cmp_ps_mask(x, top, _CMP_GE_OQ);
    const __mmask16 low = _mm512_cmp_ps_mask(x, bottom, _CMP_LE_OQ);
    const __mmask16 inside = static_cast<__mmask16>(~(high | low));  // NaN too
    __m512 y = _mm512_maskz_mov_ps(high, one);
    if (inside != 0) {
      // The saturated lanes are computed on 0 and replaced; NaN is done again.
      const __m512 x0 = _mm512_maskz_mov_ps(inside, x);
      __mmask8 nearLow, nearHigh;
      const __m256 eLow = expOfMinusInFloat(_mm512_castps512_ps256(x0), __mmask8(inside), &nearLow);
      const __m256 eHigh =
          expOfMinusInFloat(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x0), 1)),
                            __mmask8(inside >> 8), &nearHigh);
      const __m512 e = _mm512_castpd_ps(_mm512_insertf64x4(
          _mm512_castps_pd(_mm512_castps256_ps512(eLow)), _mm256_castps_pd(eHigh), 1));
      y = _mm512_mask_div_ps(y, inside, one, e + one);
      _mm512_storeu_ps(out + k, y);
      unsigned redo = nearLow | (unsigned(nearHigh) << 8) | _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q);
      if (redo != 0) {
        // From the inputs as loaded: out may be in, already overwritten.
        float xs[16];
        _mm512_storeu_ps(xs, x);
        for (; redo; redo &= redo - 1) {
          const int l = __builtin_ctz(redo);
          out[k + l] = sigmoidShortcut(xs[l]);
        }
      }
    } else {
      _mm512_storeu_ps(out + k, y);
    }
  }
  return k;
}
#endif

}  // namespace

void ops::sigmoid(const TensorView& in, const TensorView& out) {
  const size_t n = elementCount(in, out);
  if (kernelLevel() == KernelLevel::Plain) {
    for (size_t k = 0; k < n; ++k) out.data[k] = sigmoidOf(in.data[k]);
  } else {
    size_t k = 0;
    // On AArch64 the vector levels take the scalar path, which has the plain bytes.
#if defined(VYR_KERNELS_X86)
    if (kernelLevel() == KernelLevel::Avx512) k = sigmoidAvx512(in.data, out.data, n);
#endif
    for (; k < n; ++k) out.data[k] = sigmoidShortcut(in.data[k]);
  }
}
