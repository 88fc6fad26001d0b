// A residual: a tensor of the output's pixels that a convolution adds to its result as
// it writes it (an Add folded into the convolution). The layer's activation applies to
// the sum, or, flagged kActBeforeResidual, to the convolution's own result before the
// residual is added; the two orders are those of the layers folded.
#pragma once

#include <cstddef>

#include "nn/operators.h"
#include "nn/simd.h"

struct Residual {
  const float* data = nullptr;  // null: none
  size_t size = 0;              // values in the buffer
  int channels = 0;             // per pixel; output channels beyond them add zero
  int before = kActNone;        // on the convolution's result
  int after = kActNone;         // on the sum (or on the result, without a residual)

  // The value a convolution writes for its result `acc` at output (pixel, channel).
  float finish(float acc, int pixel, int o) const {
    if (!data) return applyActivation(after, acc);
    const float r = o < channels ? data[static_cast<size_t>(pixel) * channels + o] : 0.0f;
    return applyActivation(after, applyActivation(before, acc) + r);
  }

  // finish() for channels [o, o + W). The zeros past the residual's channels are
  // added too: a result of -0 becomes +0 exactly as in the Add this replaces. Lanes
  // past the pixel's channels are read from the next pixel and dropped, which needs a
  // whole vector of the buffer left; the last pixel is built lane by lane.
  template <class V>
  VYR_INLINE V finishVec(V acc, int pixel, int o) const {
    if (!data) return activateVec(after, acc);
    constexpr int W = sizeof(V) / sizeof(float);
    const float* px = data + static_cast<size_t>(pixel) * channels;
    V r;
    if (o + W <= channels) {
      r = loadVec<V>(px + o);
    } else if (static_cast<size_t>(px - data) + o + W <= size) {
      V lane;
      for (int l = 0; l < W; ++l) lane[l] = static_cast<float>(l);
      r = lane < static_cast<float>(channels - o) ? loadVec<V>(px + o) : splat<V>(0.0f);
    } else {
      r = splat<V>(0.0f);
      for (int l = 0; l < W && o + l < channels; ++l) r[l] = px[o + l];
    }
    return activateVec(after, activateVec(before, acc) + r);
  }
};

// The residual of a layer whose record has the activation field `activation`; no
// residual when `tensor` has no data.
inline Residual residualOf(int activation, const TensorView& tensor) {
  Residual r;
  if (!tensor.data) {
    r.after = activation;
    return r;
  }
  r.data = tensor.data;
  r.size = tensor.size;
  r.channels = tensor.c;
  if (activation & kActBeforeResidual)
    r.before = activation & ~kActBeforeResidual;
  else
    r.after = activation;
  return r;
}
