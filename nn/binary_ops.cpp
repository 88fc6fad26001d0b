// Add and Mul with per-channel broadcast: an operand holding fewer elements than the
// output is a vector of C values, element k reading value k mod C. A Mul may be given
// an addend of the output's size, added to each product before the activation (an
// Add folded into it).
#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

enum class BinaryOp { Add, Mul };

template <BinaryOp OP, class T>
VYR_INLINE T combine(T a, T b) {
  if constexpr (OP == BinaryOp::Add)
    return a + b;
  else
    return a * b;
}

// The operands of one call: `addend` is null or holds out.size values.
struct BinaryArgs {
  const TensorView& a;
  const TensorView& b;
  const float* addend;
  const TensorView& out;
  int activation;
};

template <BinaryOp OP>
void binaryPlain(const BinaryArgs& x) {
  const size_t n = x.out.size;
  const size_t C = static_cast<size_t>(x.out.c);
  for (size_t k = 0; k < n; ++k) {
    const float u = x.a.size == n ? x.a.data[k] : x.a.data[k % C];
    const float v = x.b.size == n ? x.b.data[k] : x.b.data[k % C];
    float r = combine<OP>(u, v);
    if (x.addend) r = r + x.addend[k];
    x.out.data[k] = applyActivation(x.activation, r);
  }
}

// The addend at offset k; without one, the null pointer is left as it is.
template <bool ADDEND>
VYR_INLINE const float* addendAt(const float* d, size_t k) {
  return ADDEND ? d + k : d;
}

// Elements [k, k + W) of the result: the operands at their own offsets.
template <BinaryOp OP, bool ADDEND, class V>
VYR_INLINE V combineVec(const float* pa, const float* pb, const float* pd, int activation) {
  V r = combine<OP>(loadVec<V>(pa), loadVec<V>(pb));
  if constexpr (ADDEND) r = r + loadVec<V>(pd);
  return activateVec(activation, r);
}

template <BinaryOp OP, bool ADDEND>
VYR_INLINE float combineOne(float u, float v, const float* pd, int activation) {
  float r = combine<OP>(u, v);
  if constexpr (ADDEND) r = r + *pd;
  return applyActivation(activation, r);
}

// Channels [c, C) of one pixel, W at a time, then narrower vectors, then singly.
template <BinaryOp OP, bool ADDEND, int W>
VYR_INLINE void combinePixel(const float* pa, const float* pb, const float* pd, float* po, int C,
                             int activation, int c = 0) {
  using V = typename FloatVec<W>::Type;
  for (; c + W <= C; c += W)
    storeVec(po + c,
             combineVec<OP, ADDEND, V>(pa + c, pb + c, addendAt<ADDEND>(pd, c), activation));
  if constexpr (W > 4) {
    combinePixel<OP, ADDEND, W / 2>(pa, pb, pd, po, C, activation, c);
  } else {
    for (; c < C; ++c)
      po[c] = combineOne<OP, ADDEND>(pa[c], pb[c], addendAt<ADDEND>(pd, c), activation);
  }
}

// Pixel by pixel so a broadcast operand is read from the start of its C values.
template <BinaryOp OP, bool ADDEND, int W>
VYR_INLINE void binaryVector(const BinaryArgs& x) {
  using V = typename FloatVec<W>::Type;
  const size_t n = x.out.size;
  const int C = x.out.c;
  const float *a = x.a.data, *b = x.b.data, *d = x.addend;
  float* o = x.out.data;
  const size_t strideA = x.a.size == n ? C : 0, strideB = x.b.size == n ? C : 0;
  if (strideA && strideB) {
    // No broadcast: one flat run over all elements.
    size_t k = 0;
    for (; k + W <= n; k += W)
      storeVec(o + k,
               combineVec<OP, ADDEND, V>(a + k, b + k, addendAt<ADDEND>(d, k), x.activation));
    for (; k < n; ++k)
      o[k] = combineOne<OP, ADDEND>(a[k], b[k], addendAt<ADDEND>(d, k), x.activation);
    return;
  }
  const size_t pixels = n / C;
  for (size_t p = 0; p < pixels; ++p)
    combinePixel<OP, ADDEND, W>(a + p * strideA, b + p * strideB, addendAt<ADDEND>(d, p * C),
                                o + p * C, C, x.activation);
}

// SSE2 on x86-64, NEON on AArch64.
template <BinaryOp OP, bool ADDEND>
void binaryVector4(const BinaryArgs& x) {
  binaryVector<OP, ADDEND, 4>(x);
}

#if defined(VYR_KERNELS_X86)
template <BinaryOp OP, bool ADDEND>
VYR_TARGET_AVX2 void binaryAvx2(const BinaryArgs& x) {
  binaryVector<OP, ADDEND, 8>(x);
}
template <BinaryOp OP, bool ADDEND>
VYR_TARGET_AVX512 void binaryAvx512(const BinaryArgs& x) {
  binaryVector<OP, ADDEND, 16>(x);
}

template <BinaryOp OP, bool ADDEND>
void binaryAtLevel(KernelLevel level, const BinaryArgs& x) {
  if (level == KernelLevel::Avx512)
    binaryAvx512<OP, ADDEND>(x);
  else if (level == KernelLevel::Avx2)
    binaryAvx2<OP, ADDEND>(x);
  else if (level == KernelLevel::Plain)
    binaryPlain<OP>(x);
  else
    binaryVector4<OP, ADDEND>(x);
}
#else
template <BinaryOp OP, bool ADDEND>
void binaryAtLevel(KernelLevel level, const BinaryArgs& x) {
  if (level == KernelLevel::Plain)
    binaryPlain<OP>(x);
  else
    binaryVector4<OP, ADDEND>(x);
}
#endif

template <BinaryOp OP>
void binary(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out,
            const TensorView& addend) {
  if (out.size == 0) return;
  const BinaryArgs x{a, b, addend.size == out.size ? addend.data : nullptr, out,
                     layer.op.field[kFieldActivation]};
  // The vector path walks whole pixels; anything irregular takes the literal loop.
  const bool regular = out.c > 0 && out.size % static_cast<size_t>(out.c) == 0 &&
                       (a.size == out.size || a.size == static_cast<size_t>(out.c)) &&
                       (b.size == out.size || b.size == static_cast<size_t>(out.c));
  const KernelLevel level = regular ? kernelLevel() : KernelLevel::Plain;
  if (x.addend)
    binaryAtLevel<OP, true>(level, x);
  else
    binaryAtLevel<OP, false>(level, x);
}

}  // namespace

void ops::add(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out) {
  binary<BinaryOp::Add>(layer, a, b, out, TensorView());
}

void ops::mul(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out,
              const TensorView& addend) {
  binary<BinaryOp::Mul>(layer, a, b, out, addend);
}
