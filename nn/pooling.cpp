// Mean over the frame, and windowed average and maximum pools.
#include <algorithm>

#include "nn/level_dispatch.h"
#include "nn/window.h"

namespace {

constexpr float kMaxStart = -1e30f;  // 0xF149F2CA; left by a window with no inside tap

// The mean of each channel over the frame: of `in`, or of in + addend when an Add
// is folded into it. Each channel sums its values from +0 in pixel order, then
// divides by the pixel count; the vector paths keep every channel's order and only
// sum several channels at once.
struct Mean {
  const float* in;
  const float* addend;  // null, or as many values as in
  float* out;
  int pixels, C;

  // Channels [c, C), one pass over the pixels.
  template <bool ADDEND>
  void plainFrom(int c) const {
    for (int k = c; k < C; ++k) out[k] = 0.0f;
    for (int p = 0; p < pixels; ++p)
      for (int k = c; k < C; ++k) {
        const size_t i = size_t(p) * C + k;
        out[k] += ADDEND ? in[i] + addend[i] : in[i];
      }
    const float count = static_cast<float>(pixels);
    for (int k = c; k < C; ++k) out[k] = out[k] / count;
  }

  void plain() const {
    if (addend)
      plainFrom<true>(0);
    else
      plainFrom<false>(0);
  }

  template <int W>
  VYR_INLINE void vector() const {
    if (addend)
      channelsFrom<W, true>(0);
    else
      channelsFrom<W, false>(0);
  }

  // Channels [c, c + NV * W) in one pass over the pixels. The values (and the Add's
  // sum) are made apart from the running sums, so each sum's chain holds its adds alone.
  template <int W, int NV, bool ADDEND>
  VYR_INLINE void block(int c) const {
    using V = typename FloatVec<W>::Type;
    V acc[NV];
    VYR_UNROLL
    for (int v = 0; v < NV; ++v) acc[v] = splat<V>(0.0f);
    for (int p = 0; p < pixels; ++p) {
      const size_t at = size_t(p) * C + c;
      VYR_UNROLL
      for (int v = 0; v < NV; ++v) {
        V x = loadVec<V>(in + at + v * W);
        if constexpr (ADDEND) x = x + loadVec<V>(addend + at + v * W);
        acc[v] = acc[v] + x;
      }
    }
    const V count = splat<V>(static_cast<float>(pixels));
    VYR_UNROLL
    for (int v = 0; v < NV; ++v) storeVec(out + c + v * W, acc[v] / count);
  }

  // Channels [c, C): blocks of up to 8 vectors, then narrower vectors, then singly.
  template <int W, bool ADDEND>
  VYR_INLINE void channelsFrom(int c) const {
    for (; c + 8 * W <= C; c += 8 * W) block<W, 8, ADDEND>(c);
    if (c + 4 * W <= C) block<W, 4, ADDEND>(c), c += 4 * W;
    if (c + 2 * W <= C) block<W, 2, ADDEND>(c), c += 2 * W;
    if (c + W <= C) block<W, 1, ADDEND>(c), c += W;
    if constexpr (W > 4)
      channelsFrom<W / 2, ADDEND>(c);
    else if (c < C)
      plainFrom<ADDEND>(c);
  }
};

enum class PoolKind { Average, Max };

template <PoolKind KIND>
struct Pool {
  WindowGeometry g;  // outC == inC
  const float* in;
  float* out;

  static constexpr float start() { return KIND == PoolKind::Max ? kMaxStart : 0.0f; }

  void plain() const {
    const int C = g.outC;
    for (int r = 0; r < g.outH; ++r)
      for (int c = 0; c < g.outW; ++c)
        for (int ch = 0; ch < C; ++ch) {
          float acc = start();
          int count = 0;
          for (int y = 0; y < g.kh; ++y) {
            const int iy = r * g.sh - g.padTop + y;
            if (!insideImage(iy, g.inH)) continue;
            for (int x = 0; x < g.kw; ++x) {
              const int ix = c * g.sw - g.padLeft + x;
              if (!insideImage(ix, g.inW)) continue;
              const float v = in[(iy * g.inW + ix) * C + ch];
              if (KIND == PoolKind::Max) {
                if (v > acc) acc = v;
              } else {
                acc = acc + v;
                ++count;
              }
            }
          }
          if (KIND == PoolKind::Average) acc = acc / static_cast<float>(count > 0 ? count : 1);
          out[(r * g.outW + c) * C + ch] = applyActivation(g.activation, acc);
        }
  }

  template <int W>
  VYR_INLINE void vector() const {
    runWindowed<W>(g, *this);
  }

  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - 2) / NV;
    return np < 1 ? 1 : (np > 8 ? 8 : np);
  }

  // Inside taps of a window; every pixel of a run has the same.
  static int tapCount(const Window& win) {
    return std::max(0, win.yb - win.ya) * std::max(0, win.xb - win.xa);
  }

  // Same taps in the same order as the plain loop, W channels per vector.
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int c0) const {
    using V = typename FloatVec<W>::Type;
    const int C = g.outC;
    int offset[NV];
    passOffsets<W>(c0, C, offset);
    V acc[NP][NV];
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) acc[p][v] = splat<V>(start());
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float* px = in + ((win.iy0 + y) * g.inW + win.ix0 + x) * C;
        VYR_UNROLL
        for (int p = 0; p < NP; ++p) VYR_UNROLL
        for (int v = 0; v < NV; ++v) {
          const V t = loadVec<V>(px + p * g.sw * C + offset[v]);
          if constexpr (KIND == PoolKind::Max)
            acc[p][v] = t > acc[p][v] ? t : acc[p][v];
          else
            acc[p][v] = acc[p][v] + t;
        }
      }
    const int count = tapCount(win);
    float* po = out + pixel * C;
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) {
      if constexpr (KIND == PoolKind::Average)
        acc[p][v] = acc[p][v] / static_cast<float>(count > 0 ? count : 1);
      storeVec(po + p * C + offset[v], activateVec(g.activation, acc[p][v]));
    }
  }

  void single(const Window& win, int pixel, int ch) const {
    const int C = g.outC;
    float acc = start();
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float v = in[((win.iy0 + y) * g.inW + win.ix0 + x) * C + ch];
        if (KIND == PoolKind::Max) {
          if (v > acc) acc = v;
        } else {
          acc = acc + v;
        }
      }
    const int count = tapCount(win);
    if (KIND == PoolKind::Average) acc = acc / static_cast<float>(count > 0 ? count : 1);
    out[pixel * C + ch] = applyActivation(g.activation, acc);
  }
};

template <PoolKind KIND>
void pool(const Layer& layer, const TensorView& in, const TensorView& out) {
  if (out.h < 1 || out.w < 1 || in.c < 1) return;
  Pool<KIND> k{windowGeometry(layer, in, out), in.data, out.data};
  k.g.outC = in.c;  // the channels are the input's
  runAtKernelLevel(k);
}

}  // namespace

void ops::mean(const TensorView& in, const TensorView& out, const TensorView& addend) {
  if (in.c < 1) return;
  runAtKernelLevel(
      Mean{in.data, addend.size == in.size ? addend.data : nullptr, out.data, in.h * in.w, in.c});
}

void ops::averagePool2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  pool<PoolKind::Average>(layer, in, out);
}

void ops::maxPool2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  pool<PoolKind::Max>(layer, in, out);
}
