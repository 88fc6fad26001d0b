// Conv2D: acc[o] starts at the bias; taps in (kernel row, kernel column, input
// channel) order each add weight * value as a product then a sum; a residual, when
// given, is added last, before the activation.
#include "nn/level_dispatch.h"
#include "nn/window.h"

namespace {

// Channels [o, o + W) of residual pixel `pixel`, zeros beyond its `channels`. The
// zeros are added too: a sum of -0 becomes +0 exactly as in the Add this replaces.
// Lanes past the pixel's channels are read from the next pixel and dropped, which
// needs a whole vector of the buffer (`size` values) left; the last pixel is built
// lane by lane.
template <class V>
VYR_INLINE V residualVec(const float* residual, size_t size, int pixel, int o, int channels) {
  constexpr int W = sizeof(V) / sizeof(float);
  const float* px = residual + static_cast<size_t>(pixel) * channels;
  if (o + W <= channels) return loadVec<V>(px + o);
  const V zero = splat<V>(0.0f);
  if (static_cast<size_t>(px - residual) + o + W <= size) {
    V lane;
    for (int l = 0; l < W; ++l) lane[l] = static_cast<float>(l);
    return lane < static_cast<float>(channels - o) ? loadVec<V>(px + o) : zero;
  }
  V r = zero;
  for (int l = 0; l < W && o + l < channels; ++l) r[l] = px[o + l];
  return r;
}

struct Conv {
  WindowGeometry g;
  const float* in;
  const float* w;  // [kh][kw][Cin][Cout]
  const float* bias;
  float* out;
  const float* residual;  // null, or residualC values per output pixel
  int residualC;
  size_t residualSize;

  float residualAt(int pixel, int o) const {
    return o < residualC ? residual[pixel * residualC + o] : 0.0f;
  }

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
        if (residual)
          for (int o = 0; o < g.outC; ++o) acc[o] = acc[o] + residualAt(r * g.outW + c, o);
        for (int o = 0; o < g.outC; ++o) acc[o] = applyActivation(g.activation, acc[o]);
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
    if (residual) {
      VYR_UNROLL
      for (int p = 0; p < NP; ++p) VYR_UNROLL
      for (int v = 0; v < NV; ++v) {
        acc[p][v] =
            acc[p][v] + residualVec<V>(residual, residualSize, pixel + p, offset[v], residualC);
      }
    }
    float* po = out + pixel * g.outC;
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
    if (residual) acc = acc + residualAt(pixel, o);
    out[pixel * g.outC + o] = applyActivation(g.activation, acc);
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
         residual.data,
         residual.c,
         residual.size};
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
