// One function per operator code. Each reads its layer's record fields, takes its
// tensors as explicit views and writes only the output view. The vectorised paths
// chosen by kernelLevel() give the same bytes as the plain loops.
#pragma once

#include <cstddef>

#include "nn/neural_net.h"
#include "nn/simd.h"

struct TensorView {
  int h = 0, w = 0, c = 0;  // N is 1 in every model
  size_t size = 0;          // element count of the buffer
  float* data = nullptr;
};

namespace ops {

// `residual`, when it has data, is added to each pixel's result: its c channels, then
// zeros (see kFieldResidual and kActBeforeResidual).
void conv2d(const Layer& layer, const TensorView& in, const TensorView& out,
            const TensorView& residual = TensorView());
void depthwiseConv2d(const Layer& layer, const TensorView& in, const TensorView& out,
                     const TensorView& residual = TensorView());
// With kActSigmoid, sigmoid() is applied to the output as it is written.
void transposeConv2d(const Layer& layer, const TensorView& in, const TensorView& out);

void hardSwish(const TensorView& in, const TensorView& out);
void relu(const TensorView& in, const TensorView& out);
void relu6(const TensorView& in, const TensorView& out);
// May run in place (out.data == in.data).
void sigmoid(const TensorView& in, const TensorView& out);

void add(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out);
// `addend`, when it has data, holds as many values as `out` and is added to each
// product before the activation.
void mul(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out,
         const TensorView& addend = TensorView());

// `addend`, when it has data, holds as many values as `in`: the mean is then of
// in + addend, each element rounded as an Add writes it.
void mean(const TensorView& in, const TensorView& out, const TensorView& addend = TensorView());
void averagePool2d(const Layer& layer, const TensorView& in, const TensorView& out);
void maxPool2d(const Layer& layer, const TensorView& in, const TensorView& out);

void resize(const Layer& layer, const TensorView& in, const TensorView& out);
void pad(const Layer& layer, const TensorView& in, const TensorView& out);
void reshape(const TensorView& in, const TensorView& out);
void concat(const Layer& layer, const TensorView& a, const TensorView& b, const TensorView& out);

}  // namespace ops

constexpr float kOneSixth = 0.16666667f;  // 0x3E2AAAAB: a product, not a division by 6

inline float hardSwishOf(float x) {
  float t = x + 3.0f;
  if (t < 0.0f)
    t = 0.0f;
  else if (t > 6.0f)
    t = 6.0f;
  return (x * t) * kOneSixth;
}

// Fused activation codes: Relu, Relu6 and HardSwish; other codes leave v unchanged.
inline float applyActivation(int code, float v) {
  if (code == kActRelu) return v > 0.0f ? v : 0.0f;
  if (code == kActRelu6) return v < 0.0f ? 0.0f : (v > 6.0f ? 6.0f : v);
  if (code == kActHardSwish) return hardSwishOf(v);
  return v;
}

// applyActivation() on every lane, with the same comparisons and roundings.
template <class V>
VYR_INLINE V activateVec(int code, V v) {
  const V zero = splat<V>(0.0f), six = splat<V>(6.0f);
  if (code == kActRelu) return v > zero ? v : zero;
  if (code == kActRelu6) return v < zero ? zero : (v > six ? six : v);
  if (code == kActHardSwish) {
    V t = v + splat<V>(3.0f);
    t = t < zero ? zero : (t > six ? six : t);
    return (v * t) * splat<V>(kOneSixth);
  }
  return v;
}

// activateVec() with the code fixed at compile time, on a tile of NP x NV vectors.
template <int CODE, int NV, int NP, class V>
VYR_INLINE void activateTileWith(V (&acc)[NP][NV]) {
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) acc[p][v] = activateVec(CODE, acc[p][v]);
}

// activateVec() on a tile, the code tested once rather than for every vector.
template <int NV, int NP, class V>
VYR_INLINE void activateTile(V (&acc)[NP][NV], int code) {
#if defined(VYR_FEWER_COPIES)
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) acc[p][v] = activateVec(code, acc[p][v]);
  return;
#endif
  switch (code) {
    case kActRelu:
      activateTileWith<kActRelu>(acc);
      break;
    case kActRelu6:
      activateTileWith<kActRelu6>(acc);
      break;
    case kActHardSwish:
      activateTileWith<kActHardSwish>(acc);
      break;
    default:  // other codes leave the sums as they are
      break;
  }
}
