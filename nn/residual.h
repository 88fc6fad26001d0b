// A residual: a tensor of the output's pixels that a convolution adds to its result as
// it writes it (an Add folded into the convolution). The layer's activation applies to
// the sum, or, flagged kActBeforeResidual, to the convolution's own result before the
// residual is added; the two orders are those of the layers folded.
#pragma once

#include <cstddef>
#include <cstring>

#include "nn/operators.h"
#include "nn/simd.h"

struct Residual {
  const float* data = nullptr;  // null: none
  size_t size = 0;              // values in the buffer
  int channels = 0;             // per pixel; output channels beyond them add zero
  int before = kActNone;        // on the convolution's result, before the sum

  // The sum, before the last activation, for output (pixel, channel o) and result acc.
  float add(float acc, int pixel, int o) const {
    const float r = o < channels ? data[static_cast<size_t>(pixel) * channels + o] : 0.0f;
    return applyActivation(before, acc) + r;
  }

  // Whether vectors of channels up to the output's C can be read whole for `pixels`
  // pixels from `pixel`: lanes past a pixel's channels come from the pixels after it
  // (and are dropped), which needs that much of the buffer left.
  bool wholeVectors(int pixel, int pixels, int C) const {
    return static_cast<size_t>(pixel + pixels - 1) * channels + C <= size;
  }

  // add() on the W channels from o of one pixel, the accumulators in a vector; `keep`
  // has all bits set in the lanes inside the residual's channels. Outside them the
  // residual reads +0, which is added too: a result of -0 becomes +0 exactly as in the
  // Add this replaces.
  template <class V, class M>
  VYR_INLINE V addVec(V acc, int pixel, int o, M keep) const {
    M bits;
    std::memcpy(&bits, data + static_cast<size_t>(pixel) * channels + o, sizeof bits);
    bits &= keep;
    V r;
    std::memcpy(&r, &bits, sizeof r);
    return acc + r;
  }

  // The mask of the W channels from o that lie inside the residual's channels.
  template <class M>
  VYR_INLINE M lanesInside(int o) const {
    M keep;
    for (unsigned l = 0; l < sizeof(M) / sizeof(int); ++l)
      keep[l] = o + static_cast<int>(l) < channels ? -1 : 0;
    return keep;
  }

  // For the last pixels of the buffer: finishes channels [c0, c1) of `pixels` pixels
  // at `po` (C apart) in place, one value at a time, from results stored as they are.
  void finishInPlace(float* po, int C, int pixel, int pixels, int c0, int c1, int after) const;
};

// Adds the residual to a tile's accumulators: NP pixels from `pixel`, vectors of W
// channels at `offset`, to be stored at `po` (C apart). Returns false when it has
// instead stored and finished the tile itself, with the last activation `after`,
// because the tile ends the buffer.
template <int W, int NV, int NP, class V>
VYR_INLINE bool addResidualTile(const Residual& r, V (&acc)[NP][NV], float* po, int C, int pixel,
                                const int (&offset)[NV], int after) {
  if (!r.wholeVectors(pixel, NP, C)) {
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) storeVec(po + p * C + offset[v], acc[p][v]);
    r.finishInPlace(po, C, pixel, NP, offset[0], offset[NV - 1] + W, after);
    return false;
  }
  // The convolution's own activation first, where it has one before the sum.
  activateTile(acc, r.before);
#if !defined(VYR_FEWER_COPIES)
  // Offsets ascend: when the last vector lies inside the residual's channels, all do
  // and no lane needs masking.
  if (offset[NV - 1] + W <= r.channels) {
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v)
      acc[p][v] =
          acc[p][v] + loadVec<V>(r.data + static_cast<size_t>(pixel + p) * r.channels + offset[v]);
    return true;
  }
#endif
  using M = typename IntVec<W>::Type;
  M keep[NV];
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) keep[v] = r.lanesInside<M>(offset[v]);
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) acc[p][v] = r.addVec(acc[p][v], pixel + p, offset[v], keep[v]);
  return true;
}

// The residual of a layer whose record has the activation field `activation`, and
// in `after` the activation that applies last; no residual when `tensor` has no data.
Residual residualOf(int activation, const TensorView& tensor, int& after);
