// Conv2D: acc[o] starts at the bias; taps in (kernel row, kernel column, input
// channel) order each add weight * value as a product then a sum; a residual, when
// given, is added last.
#include "nn/level_dispatch.h"
#include "nn/residual.h"
#include "nn/window.h"

namespace {

struct Conv {
  WindowGeometry g;
  const float* in;
  const float* w;  // [kh][kw][Cin][Cout]
  const float* bias;
  float* out;
  Residual residual;  // g.activation applies after it

  // The literal loop every fast path must equal.
  void plain() const {
    for (int r = 0; r < g.outH; ++r)
      for (int c = 0; c < g.outW; ++c) {
        float* acc = out + (r * g.outW + c) * g.outC;
        for (int o = 0; o < g.outC; ++o) acc[o] = bias[o];
        for (int y = 0; y < g.kh; ++y) {
          const int iy = r * g.sh - g.padTop + y;
          if (!insideImage(iy, g.inH)) continue;
          for (int x = 0; x < g.kw; ++x) {
            const int ix = c * g.sw - g.padLeft + x;
            if (!insideImage(ix, g.inW)) continue;
            for (int i = 0; i < g.inC; ++i) {
              const float v = in[(iy * g.inW + ix) * g.inC + i];
              const float* wr = w + ((y * g.kw + x) * g.inC + i) * g.outC;
              for (int o = 0; o < g.outC; ++o) acc[o] = wr[o] * v + acc[o];
            }
          }
        }
        for (int o = 0; o < g.outC; ++o)
          acc[o] = applyActivation(
              g.activation, residual.data ? residual.add(acc[o], r * g.outW + c, o) : acc[o]);
      }
  }

  template <int W>
  VYR_INLINE void vector() const {
    runWindowed<W>(g, *this);
  }

  // As many accumulators as the register file holds beside the weights.
  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - NV - 3) / NV;
    return np < 1 ? 1 : (np > 12 ? 12 : np);
  }

  // NP pixels sw input columns apart, NV vectors of W output channels from o0.
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int o0) const {
    using V = typename FloatVec<W>::Type;
    int offset[NV];
    passOffsets<W>(o0, g.outC, offset);
    V acc[NP][NV];
    VYR_UNROLL
    for (int v = 0; v < NV; ++v) {
      const V b = loadVec<V>(bias + offset[v]);
      VYR_UNROLL
      for (int p = 0; p < NP; ++p) acc[p][v] = b;
    }
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float* px = in + ((win.iy0 + y) * g.inW + win.ix0 + x) * g.inC;
        const float* wt = w + (y * g.kw + x) * g.inC * g.outC;
        for (int i = 0; i < g.inC; ++i) {
          V wv[NV];
          VYR_UNROLL
          for (int v = 0; v < NV; ++v) wv[v] = loadVec<V>(wt + i * g.outC + offset[v]);
          VYR_UNROLL
          for (int p = 0; p < NP; ++p) {
            const float s = px[p * g.sw * g.inC + i];
            VYR_UNROLL
            for (int v = 0; v < NV; ++v) acc[p][v] = wv[v] * s + acc[p][v];
          }
        }
      }
    float* po = out + pixel * g.outC;
    if (residual.data &&
        !addResidualTile<W>(residual, acc, po, g.outC, pixel, offset, g.activation))
      return;
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) {
      storeVec(po + p * g.outC + offset[v], activateVec(g.activation, acc[p][v]));
    }
  }

  void single(const Window& win, int pixel, int o) const {
    float acc = bias[o];
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float* px = in + ((win.iy0 + y) * g.inW + win.ix0 + x) * g.inC;
        const float* wt = w + (y * g.kw + x) * g.inC * g.outC + o;
        for (int i = 0; i < g.inC; ++i) acc = wt[i * g.outC] * px[i] + acc;
      }
    out[pixel * g.outC + o] =
        applyActivation(g.activation, residual.data ? residual.add(acc, pixel, o) : acc);
  }
};

}  // namespace

void ops::conv2d(const Layer& layer, const TensorView& in, const TensorView& out,
                 const TensorView& residual) {
  Conv k{windowGeometry(layer, in, out),
         in.data,
         layer.weights.data(),
         layer.bias.data(),
         out.data,
         Residual()};
  k.residual = residualOf(layer.op.field[kFieldActivation], residual, k.g.activation);
  WindowGeometry& g = k.g;
  if (g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1) {
    // 1x1 stride 1: input and output share the pixel index, so treat the image as
    // one long row and skip all window arithmetic.
    g.inW = g.outW = out.h * out.w;
    g.inH = g.outH = 1;
    g.padTop = g.padLeft = 0;
  }
  runAtKernelLevel(k);
}
