// Conv2D: acc[o] starts at the bias; taps in (kernel row, kernel column, input
// channel) order each add weight * value as a product then a sum; a residual, when
// given, is added last.
#include "nn/level_dispatch.h"
#include "nn/residual.h"
#include "nn/window.h"

namespace {

// Fewer than four output channels, NO of them: scalar accumulators for several pixels
// and every channel at once, so that each sum does not wait on the one before.
template <class K, int NO>
struct FewOutputs {
  const K& k;
  static constexpr int blockPixels(int W, int) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - NO - 2) / NO;
    return np > 12 ? 12 : np;
  }
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int) const {
    k.template fewOutputsTile<NO>(Count<NP>{}, win, pixel);
  }
};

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

  // The taps of one kernel row inside the image, (kernel column, input channel) in
  // order, lie contiguous both in the input row and in the weights: one loop of
  // rowTaps() steps walks them in the order of the plain loop.
  VYR_INLINE const float* rowInput(const Window& win, int y) const {
    return in + ((win.iy0 + y) * g.inW + win.ix0 + win.xa) * g.inC;
  }
  VYR_INLINE const float* rowWeights(const Window& win, int y) const {
    return w + (y * g.kw + win.xa) * g.inC * g.outC;
  }
  VYR_INLINE int rowTaps(const Window& win) const { return (win.xb - win.xa) * g.inC; }

  // As many accumulators as the register file holds beside the weights.
  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - NV - 3) / NV;
    return np < 1 ? 1 : (np > 12 ? 12 : np);
  }

  // NP pixels sw input columns apart, NV vectors of W output channels from o0.
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int o0) const {
    tileAt<W, NV, 0>(Count<NP>{}, win, pixel, o0);
  }

  // tile() with the distance between the pixels' inputs fixed at STEP floats, or
  // g.sw * g.inC when STEP is 0.
  template <int W, int NV, int STEP, int NP>
  VYR_INLINE void tileAt(Count<NP>, const Window& win, int pixel, int o0) const {
    using V = typename FloatVec<W>::Type;
    int offset[NV];
    passOffsets<W>(o0, g.outC, offset);
    V acc[NP][NV];
    startAtBias(acc, bias, offset);
    const int step = STEP > 0 ? STEP : g.sw * g.inC;
    for (int y = win.ya; y < win.yb; ++y) {
      const float* px = rowInput(win, y);
      const float* wt = rowWeights(win, y);
      for (int j = 0, n = rowTaps(win); j < n; ++j) {
        V wv[NV];
        VYR_UNROLL
        for (int v = 0; v < NV; ++v) wv[v] = loadVec<V>(wt + j * g.outC + offset[v]);
        VYR_UNROLL
        for (int p = 0; p < NP; ++p) {
          const float s = px[p * step + j];
          VYR_UNROLL
          for (int v = 0; v < NV; ++v) acc[p][v] = wv[v] * s + acc[p][v];
        }
      }
    }
    float* po = out + pixel * g.outC;
    if (residual.data &&
        !addResidualTile<W>(residual, acc, po, g.outC, pixel, offset, g.activation))
      return;
    storeActivated<W>(po, g.outC, offset, acc, g.activation);
  }

  template <int NO, int NP>
  VYR_INLINE void fewOutputsTile(Count<NP>, const Window& win, int pixel) const {
    float acc[NP][NO];
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int o = 0; o < NO; ++o) acc[p][o] = bias[o];
    const int step = g.sw * g.inC;
    for (int y = win.ya; y < win.yb; ++y) {
      const float* px = rowInput(win, y);
      const float* wt = rowWeights(win, y);
      for (int j = 0, n = rowTaps(win); j < n; ++j) {
        float wv[NO];
        VYR_UNROLL
        for (int o = 0; o < NO; ++o) wv[o] = wt[j * NO + o];
        VYR_UNROLL
        for (int p = 0; p < NP; ++p) {
          const float s = px[p * step + j];
          VYR_UNROLL
          for (int o = 0; o < NO; ++o) acc[p][o] = wv[o] * s + acc[p][o];
        }
      }
    }
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int o = 0; o < NO; ++o) {
      out[(pixel + p) * NO + o] = applyActivation(
          g.activation, residual.data ? residual.add(acc[p][o], pixel + p, o) : acc[p][o]);
    }
  }

  void single(const Window& win, int pixel, int o) const {
    float acc = bias[o];
    for (int y = win.ya; y < win.yb; ++y) {
      const float* px = rowInput(win, y);
      const float* wt = rowWeights(win, y) + o;
      for (int j = 0, n = rowTaps(win); j < n; ++j) acc = wt[j * g.outC] * px[j] + acc;
    }
    out[pixel * g.outC + o] =
        applyActivation(g.activation, residual.data ? residual.add(acc, pixel, o) : acc);
  }
};

#if !defined(VYR_FEWER_COPIES)
// Pixels whose inputs lie STEP floats apart (a 1x1 convolution over STEP channels, or
// a stride-2 one over STEP / 2). With the distance known at compile time every pixel's
// input is one register plus a constant, where otherwise each pixel takes a register
// of its own; so the tiles can hold more pixels and pay their fixed costs (bias,
// stores, loop set-up) less often. (Beyond 16 pixels the compiler spills accumulators
// and the tiles run at half the speed.)
template <int STEP>
struct FixedStep {
  const Conv& k;
  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - NV - 3) / NV;
    return np < 1 ? 1 : (np > 16 ? 16 : np);
  }
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int o0) const {
    k.template tileAt<W, NV, STEP>(Count<NP>{}, win, pixel, o0);
  }
  void single(const Window& win, int pixel, int o) const { k.single(win, pixel, o); }
};

// The input steps the models have most: 1x1 convolutions over 16 and 24 channels,
// and the first layers, stride 2 over three colour channels.
bool hasFixedStep(const WindowGeometry& g) {
  const bool oneByOne = g.inH == 1 && g.kh == 1 && g.kw == 1 && g.sw == 1;
  return (oneByOne && (g.inC == 16 || g.inC == 24)) || (g.sw == 2 && g.inC == 3);
}

struct ConvFixedStep {
  Conv k;

  void plain() const { k.plain(); }

  // Only the 32 registers of AVX-512 leave room for more pixels (and fewer than 16
  // channels take the narrower vectors as usual).
  template <int W>
  VYR_INLINE void vector() const {
    const int step = k.g.sw * k.g.inC;
    if constexpr (W == 16) {
      if (k.g.outC >= W) {
        if (step == 16)
          runPasses<W>(k.g, FixedStep<16>{k});
        else if (step == 24)
          runPasses<W>(k.g, FixedStep<24>{k});
        else
          runPasses<W>(k.g, FixedStep<6>{k});
        return;
      }
    }
    k.vector<W>();
  }
};

#endif

// Conv2D with fewer than four output channels, compiled apart from the wide paths so
// that their register allocation stays as it is.
struct ConvFewOutputs {
  Conv k;

  void plain() const { k.plain(); }

  template <int W>
  VYR_INLINE void vector() const {
    switch (k.g.outC) {
      case 1:
        walkPixelRuns<W, 1>(k.g, FewOutputs<Conv, 1>{k}, 0);
        break;
      case 2:
        walkPixelRuns<W, 1>(k.g, FewOutputs<Conv, 2>{k}, 0);
        break;
      default:
        walkPixelRuns<W, 1>(k.g, FewOutputs<Conv, 3>{k}, 0);
        break;
    }
  }
};

constexpr long kFewMultiplyAdds = 256;

// The highest level worth running for fewer than 8 output channels: they fill no
// AVX-512 vector, and its compile of the narrow loops measured a little slower than
// the AVX2 one, so the AVX-512 level runs the AVX2 code there.
KernelLevel narrowOutputsLevel() {
#if defined(VYR_KERNELS_X86)
  return KernelLevel::Avx2;
#else
  return supportedKernelLevel();
#endif
}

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
  // A layer of a few hundred multiply-adds (the squeeze convolutions on one pixel)
  // costs mostly the fetching of its code and data, and the literal loop is the
  // smallest code: timed in the running network it beats the vector tiles there.
  const long multiplyAdds = static_cast<long>(g.outH) * g.outW * g.outC * g.kh * g.kw * g.inC;
  if (multiplyAdds <= kFewMultiplyAdds)
    k.plain();
  else if (g.outC < 4)
    runAtKernelLevel(ConvFewOutputs{k}, narrowOutputsLevel());
#if !defined(VYR_FEWER_COPIES)
  else if (hasFixedStep(g))
    runAtKernelLevel(ConvFixedStep{k});
#endif
  else if (g.outC < 8)
    runAtKernelLevel(k, narrowOutputsLevel());
  else
    runAtKernelLevel(k);
}
