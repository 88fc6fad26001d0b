// DepthwiseConv2D, channel multiplier 1: acc[c] starts at the bias; the taps inside
// the input add value * weight in kernel row, kernel column order; a residual, when
// given, is added last.
#include "nn/level_dispatch.h"
#include "nn/residual.h"
#include "nn/window.h"

namespace {

struct Depthwise {
  WindowGeometry g;  // inC == outC
  const float* in;
  const float* w;  // [kh][kw][C]
  const float* bias;
  float* out;
  Residual residual;  // g.activation applies after it

  void plain() const {
    const int C = g.outC;
    for (int r = 0; r < g.outH; ++r)
      for (int c = 0; c < g.outW; ++c) {
        float* acc = out + (r * g.outW + c) * C;
        for (int ch = 0; ch < C; ++ch) acc[ch] = bias[ch];
        for (int y = 0; y < g.kh; ++y) {
          const int iy = r * g.sh - g.padTop + y;
          if (!insideImage(iy, g.inH)) continue;
          for (int x = 0; x < g.kw; ++x) {
            const int ix = c * g.sw - g.padLeft + x;
            if (!insideImage(ix, g.inW)) continue;
            const float* px = in + (iy * g.inW + ix) * C;
            const float* wt = w + (y * g.kw + x) * C;
            for (int ch = 0; ch < C; ++ch) acc[ch] = px[ch] * wt[ch] + acc[ch];
          }
        }
        for (int ch = 0; ch < C; ++ch)
          acc[ch] = applyActivation(
              g.activation, residual.data ? residual.add(acc[ch], r * g.outW + c, ch) : acc[ch]);
      }
  }

  template <int W>
  VYR_INLINE void vector() const {
    runWindowed<W>(g, *this);
  }

  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - NV - 2) / NV;
    return np < 1 ? 1 : (np > 8 ? 8 : np);
  }

  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int c0) const {
    using V = typename FloatVec<W>::Type;
    const int C = g.outC;
    int offset[NV];
    passOffsets<W>(c0, C, offset);
    V acc[NP][NV];
    VYR_UNROLL
    for (int v = 0; v < NV; ++v) {
      const V b = loadVec<V>(bias + offset[v]);
      VYR_UNROLL
      for (int p = 0; p < NP; ++p) acc[p][v] = b;
    }
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float* px = in + ((win.iy0 + y) * g.inW + win.ix0 + x) * C;
        const float* wt = w + (y * g.kw + x) * C;
        VYR_UNROLL
        for (int v = 0; v < NV; ++v) {
          const V wv = loadVec<V>(wt + offset[v]);
          VYR_UNROLL
          for (int p = 0; p < NP; ++p)
            acc[p][v] = loadVec<V>(px + p * g.sw * C + offset[v]) * wv + acc[p][v];
        }
      }
    float* po = out + pixel * C;
    if (residual.data && !addResidualTile<W>(residual, acc, po, C, pixel, offset, g.activation))
      return;
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v)
      storeVec(po + p * C + offset[v], activateVec(g.activation, acc[p][v]));
  }

  void single(const Window& win, int pixel, int ch) const {
    const int C = g.outC;
    float acc = bias[ch];
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x)
        acc = in[((win.iy0 + y) * g.inW + win.ix0 + x) * C + ch] * w[(y * g.kw + x) * C + ch] + acc;
    out[pixel * C + ch] =
        applyActivation(g.activation, residual.data ? residual.add(acc, pixel, ch) : acc);
  }
};

}  // namespace

void ops::depthwiseConv2d(const Layer& layer, const TensorView& in, const TensorView& out,
                          const TensorView& residual) {
  Depthwise k{windowGeometry(layer, in, out),
              in.data,
              layer.weights.data(),
              layer.bias.data(),
              out.data,
              Residual()};
  k.residual = residualOf(layer.op.field[kFieldActivation], residual, k.g.activation);
  runAtKernelLevel(k);
}
