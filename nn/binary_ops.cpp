// Add and Mul with per-channel broadcast: an operand holding fewer elements than the
// output is a vector of C values, element k reading value k mod C.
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

template <BinaryOp OP>
void binaryPlain(const TensorView& a, const TensorView& b, const TensorView& out, int activation) {
  const size_t n = out.size;
  const size_t C = static_cast<size_t>(out.c);
  for (size_t k = 0; k < n; ++k) {
    const float x = a.size == n ? a.data[k] : a.data[k % C];
    const float y = b.size == n ? b.data[k] : b.data[k % C];
    out.data[k] = applyActivation(activation, combine<OP>(x, y));
  }
}

// Channels [c, C) of one pixel, W at a time, then narrower vectors, then singly.
template <BinaryOp OP, int W>
VYR_INLINE void combinePixel(const float* pa, const float* pb, float* po, int C, int activation,
                             int c = 0) {
  using V = typename FloatVec<W>::Type;
  for (; c + W <= C; c += W)
    storeVec(po + c, activateVec(activation, combine<OP>(loadVec<V>(pa + c), loadVec<V>(pb + c))));
  if constexpr (W > 4) {
    combinePixel<OP, W / 2>(pa, pb, po, C, activation, c);
  } else {
    for (; c < C; ++c) po[c] = applyActivation(activation, combine<OP>(pa[c], pb[c]));
  }
}

// Pixel by pixel so a broadcast operand is read from the start of its C values.
template <BinaryOp OP, int W>
VYR_INLINE void binaryVector(const TensorView& a, const TensorView& b, const TensorView& out,
                             int activation) {
  using V = typename FloatVec<W>::Type;
  const size_t n = out.size;
  const int C = out.c;
  const size_t strideA = a.size == n ? C : 0, strideB = b.size == n ? C : 0;
  if (strideA && strideB) {
    // No broadcast: one flat run over all elements.
    size_t k = 0;
    for (; k + W <= n; k += W)
      storeVec(out.data + k, activateVec(activation, combine<OP>(loadVec<V>(a.data + k),
                                                                 loadVec<V>(b.data + k))));
    for (; k < n; ++k) out.data[k] = applyActivation(activation, combine<OP>(a.data[k], b.data[k]));
    return;
  }
  const size_t pixels = n / C;
  for (size_t p = 0; p < pixels; ++p) {
    const float* pa = a.data + p * strideA;
    const float* pb = b.data + p * strideB;
    combinePixel<OP, W>(pa, pb, out.data + p * C, C, activation);
  }
}

template <BinaryOp OP>
void binarySse2(const TensorView& a, const TensorView& b, const TensorView& o, int act) {
  binaryVector<OP, 4>(a, b, o, act);
}
template <BinaryOp OP>
VYR_TARGET_AVX2 void binaryAvx2(const TensorView& a, const TensorView& b, const TensorView& o,
                                int act) {
  binaryVector<OP, 8>(a, b, o, act);
}
template <BinaryOp OP>
VYR_TARGET_AVX512 void binaryAvx512(const TensorView& a, const TensorView& b, const TensorView& o,
                                    int act) {
  binaryVector<OP, 16>(a, b, o, act);
}

template <BinaryOp OP>
void binary(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out) {
  if (out.size == 0) return;
  const int activation = layer.op.field[kFieldActivation];
  // The vector path walks whole pixels; anything irregular takes the literal loop.
  const bool regular = out.c > 0 && out.size % static_cast<size_t>(out.c) == 0 &&
                       (a.size == out.size || a.size == static_cast<size_t>(out.c)) &&
                       (b.size == out.size || b.size == static_cast<size_t>(out.c));
  const KernelLevel level = regular ? kernelLevel() : KernelLevel::Plain;
  if (level == KernelLevel::Avx512)
    binaryAvx512<OP>(a, b, out, activation);
  else if (level == KernelLevel::Avx2)
    binaryAvx2<OP>(a, b, out, activation);
  else if (level == KernelLevel::Plain)
    binaryPlain<OP>(a, b, out, activation);
  else
    binarySse2<OP>(a, b, out, activation);
}

}  // namespace

void ops::add(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out) {
  binary<BinaryOp::Add>(layer, a, b, out);
}

void ops::mul(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out) {
  binary<BinaryOp::Mul>(layer, a, b, out);
}
