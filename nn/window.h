// The window skeleton shared by convolution, depthwise convolution and pooling: the
// geometry record, the padding origin, the inside-the-image test, window clipping, the
// walk over output pixels in runs, and the split of channels into vector passes.
// Each operator supplies only its maths: a plain loop and a vector tile body.
#pragma once

#include <algorithm>
#include <type_traits>

#include "nn/operators.h"
#include "nn/simd.h"

struct WindowGeometry {
  int inH, inW, inC;
  int outH, outW, outC;
  int kh, kw, sh, sw;
  int padTop, padLeft;  // where the window of output pixel (0, 0) starts, above and left
  int activation;
};

// Leading padding of a window sweep: `count` windows of `kernel` taps, `stride` apart,
// over `extent` positions; the smaller half of the overhang goes before. Same padding
// sweeps the output over the input, a transposed convolution the input over the output.
inline int leadingPad(int count, int stride, int kernel, int extent) {
  const int total = (count - 1) * stride + kernel - extent;
  return total > 0 ? total / 2 : 0;
}

// Valid padding starts every window at r * sh, c * sw.
WindowGeometry windowGeometry(const Layer& layer, const TensorView& in, const TensorView& out);

// Taps outside the image count as zero padding: they are skipped.
inline bool insideImage(int i, int size) {
  return i >= 0 && i < size;
}

// One output pixel's window: its origin in the input and the rectangle of taps
// [ya, yb) x [xa, xb) inside the image.
struct Window {
  int iy0, ix0;
  int ya, yb, xa, xb;
};

inline Window clipRows(const WindowGeometry& g, int r) {
  Window w;
  w.iy0 = r * g.sh - g.padTop;
  w.ya = std::max(0, -w.iy0);
  w.yb = std::min(g.kh, g.inH - w.iy0);
  w.ix0 = 0;
  w.xa = w.xb = 0;
  return w;
}

inline void clipColumns(const WindowGeometry& g, int c, Window& w) {
  w.ix0 = c * g.sw - g.padLeft;
  w.xa = std::max(0, -w.ix0);
  w.xb = std::min(g.kw, g.inW - w.ix0);
}

template <int N>
using Count = std::integral_constant<int, N>;

// The kernel K of a windowed operator provides:
//   blockPixels(W, NV)                              pixels per run for NV vectors of W
//   tile<W, NV>(Count<NP>, window, pixel, c0)       NP pixels sw apart, channels from c0
//   single(window, pixel, channel)                  one pixel, one channel

// Every output pixel, row by row, for the NV vectors of channels from c0: runs of NP
// pixels whose windows lie wholly inside the image go to one tile so that they share
// each weight load; the others go one at a time with their clipped window.
//
// The last run of a row that would be cut short is pulled back to end at the last
// inside pixel instead: the pixels it shares with the run before are computed again
// with the same sums and written with the same bytes (an output never shares storage
// with an input), which costs far less than one-pixel tiles, whose every tap waits on
// the one before.
template <int W, int NV, class K>
VYR_INLINE void walkPixelRuns(const WindowGeometry& g, const K& k, int c0) {
  constexpr int NP = K::blockPixels(W, NV);
  // Output columns whose windows lie wholly inside the image: [firstInside, endInside).
  const int firstInside = (g.padLeft + g.sw - 1) / g.sw;
  const int endInside =
      g.inW + g.padLeft < g.kw ? 0 : std::min(g.outW, (g.inW + g.padLeft - g.kw) / g.sw + 1);
  for (int r = 0; r < g.outH; ++r) {
    Window w = clipRows(g, r);
    int c = 0;
    while (c < g.outW) {
      const int start = std::min(c, endInside - NP);
      if (NP > 1 && c >= firstInside && c < endInside && start >= firstInside) {
        clipColumns(g, start, w);
        k.template tile<W, NV>(Count<NP>{}, w, r * g.outW + start, c0);
        c = start + NP;
      } else {
        clipColumns(g, c, w);
        k.template tile<W, NV>(Count<1>{}, w, r * g.outW + c, c0);
        c += 1;
      }
    }
  }
}

// All output channels in passes of at most four vectors of W, balanced so that fewer
// vectors per pass leave registers for more pixels; narrower vectors when the channels
// do not fill one; one channel at a time below four. The last vector of a pass may
// overlap the one before it so that it ends at the last channel: those channels are
// computed twice with the same result.
template <int W, class K>
VYR_INLINE void runPasses(const WindowGeometry& g, const K& k);

template <int W, class K>
VYR_INLINE void runWindowed(const WindowGeometry& g, const K& k) {
  if (g.outC < W) {
    if constexpr (W > 4) {
      runWindowed<W / 2>(g, k);
    } else {
      for (int ch = 0; ch < g.outC; ++ch)
        for (int r = 0; r < g.outH; ++r) {
          Window w = clipRows(g, r);
          for (int c = 0; c < g.outW; ++c) {
            clipColumns(g, c, w);
            k.single(w, r * g.outW + c, ch);
          }
        }
    }
    return;
  }
  runPasses<W>(g, k);
}

// runWindowed() for at least W output channels: the passes of W-wide vectors alone.
template <int W, class K>
VYR_INLINE void runPasses(const WindowGeometry& g, const K& k) {
  const int vectors = (g.outC + W - 1) / W;
  const int passes = (vectors + 3) / 4;
  for (int pass = 0, done = 0; pass < passes; ++pass) {
    const int nv = (vectors - done) / (passes - pass);
    switch (nv) {
      case 4:
        walkPixelRuns<W, 4>(g, k, done * W);
        break;
      case 3:
        walkPixelRuns<W, 3>(g, k, done * W);
        break;
      case 2:
        walkPixelRuns<W, 2>(g, k, done * W);
        break;
      default:
        walkPixelRuns<W, 1>(g, k, done * W);
        break;
    }
    done += nv;
  }
}

// Every pixel's accumulators of a tile start at the bias of their channels.
template <int NV, int NP, class V>
VYR_INLINE void startAtBias(V (&acc)[NP][NV], const float* bias, const int (&offset)[NV]) {
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) {
    const V b = loadVec<V>(bias + offset[v]);
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) acc[p][v] = b;
  }
}

// Channel offsets of a pass: NV vectors from c0, the last one pulled back to end at
// the last channel.
template <int W, int NV>
VYR_INLINE void passOffsets(int c0, int channels, int (&offset)[NV]) {
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) offset[v] = std::min(c0 + v * W, channels - W);
}

// A tile's finished sums to NP pixels at po (`stride` apart) with the activation `code`
// applied. The code is tested once per tile: tested in the loop it would be reloaded
// and tested for every store, since a store through po may, for all the compiler
// knows, change it.
template <int CODE, int W, int NV, int NP, class V>
VYR_INLINE void storeWith(float* po, int stride, const int (&offset)[NV], V (&acc)[NP][NV]) {
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) storeVec(po + p * stride + offset[v], activateVec(CODE, acc[p][v]));
}

template <int W, int NV, int NP, class V>
VYR_INLINE void storeActivated(float* po, int stride, const int (&offset)[NV], V (&acc)[NP][NV],
                               int code) {
#if defined(VYR_FEWER_COPIES)
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) storeVec(po + p * stride + offset[v], activateVec(code, acc[p][v]));
  return;
#endif
  switch (code) {
    case kActRelu:
      storeWith<kActRelu, W>(po, stride, offset, acc);
      break;
    case kActRelu6:
      storeWith<kActRelu6, W>(po, stride, offset, acc);
      break;
    case kActHardSwish:
      storeWith<kActHardSwish, W>(po, stride, offset, acc);
      break;
    default:  // other codes leave the sums as they are
      storeWith<kActNone, W>(po, stride, offset, acc);
      break;
  }
}
