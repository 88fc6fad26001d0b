// DepthwiseConv2D, channel multiplier 1: acc[c] starts at the bias; the taps inside
// the input add value * weight in kernel row, kernel column order; a residual, when
// given, is added last.
#include "nn/level_dispatch.h"
#include "nn/residual.h"
#include "nn/window.h"

namespace {

// Tiles whose windows span whole kernel rows, KW taps sw = SW apart: each input
// vector of a kernel row is loaded once and added to every pixel of the tile whose
// window holds it, in column order, so that a row of NP pixels costs (NP - 1) * SW + KW
// loads instead of NP * KW.
template <class K, int KW, int SW>
struct SharedColumns {
  const K& k;
  static constexpr int blockPixels(int W, int NV) {
    if (W != 16) return K::blockPixels(W, NV);
    const int np = (28 - KW) / NV;  // accumulators beside a row's weights and addresses
    return np > 16 ? 16 : np;
  }
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int c0) const {
    if constexpr (W == 16 && NP > 1)
      k.template sharedColumnsTile<W, NV, KW, SW>(Count<NP>{}, win, pixel, c0);
    else
      k.template tile<W, NV>(Count<NP>{}, win, pixel, c0);
  }
  void single(const Window& win, int pixel, int ch) const { k.single(win, pixel, ch); }
};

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
    if (g.kw == 3 && g.sw == 1)
      runWindowed<W>(g, SharedColumns<Depthwise, 3, 1>{*this});
    else if (g.kw == 3 && g.sw == 2)
      runWindowed<W>(g, SharedColumns<Depthwise, 3, 2>{*this});
    else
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
    startAtBias(acc, bias, offset);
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
    store<W>(acc, pixel, offset);
  }

  // NP pixels whose windows span whole rows of KW == g.kw taps, SW == g.sw apart.
  template <int W, int NV, int KW, int SW, int NP>
  VYR_INLINE void sharedColumnsTile(Count<NP>, const Window& win, int pixel, int c0) const {
    using V = typename FloatVec<W>::Type;
    const int C = g.outC;
    int offset[NV];
    passOffsets<W>(c0, C, offset);
    V acc[NP][NV];
    startAtBias(acc, bias, offset);
    for (int y = win.ya; y < win.yb; ++y) {
      const float* row = in + ((win.iy0 + y) * g.inW + win.ix0) * C;
      const float* wt = w + y * KW * C;
      VYR_UNROLL
      for (int v = 0; v < NV; ++v) {
        V wv[KW];
        VYR_UNROLL
        for (int x = 0; x < KW; ++x) wv[x] = loadVec<V>(wt + x * C + offset[v]);
        const float* column = row + offset[v];
        // Input column q is tap x of pixel p where q == p * SW + x; for each pixel
        // the taps arrive in increasing x.
#pragma GCC unroll 64
        for (int q = 0; q < (NP - 1) * SW + KW; ++q, column += C) {
          // Keep one stepped pointer: the compiler would otherwise hold an offset per
          // column and spill them.
          asm("" : "+r"(column));
          const V value = loadVec<V>(column);
          VYR_UNROLL
          for (int x = 0; x < KW; ++x) {
            const int p = (q - x) / SW;
            if (q >= x && (q - x) % SW == 0 && p < NP) acc[p][v] = value * wv[x] + acc[p][v];
          }
        }
      }
    }
    store<W>(acc, pixel, offset);
  }

  // A tile's sums, finished, to pixels from `pixel`.
  template <int W, int NV, int NP, class V>
  VYR_INLINE void store(V (&acc)[NP][NV], int pixel, const int (&offset)[NV]) const {
    const int C = g.outC;
    float* po = out + pixel * C;
    if (residual.data && !addResidualTile<W>(residual, acc, po, C, pixel, offset, g.activation))
      return;
    storeActivated<W>(po, C, offset, acc, g.activation);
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
