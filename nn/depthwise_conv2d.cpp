// DepthwiseConv2D, channel multiplier 1: acc[c] starts at the bias; the taps inside
// the input add value * weight in kernel row, kernel column order.
#include <algorithm>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

struct DepthwiseGeometry {
  int inH, inW, outH, outW, channels;
  int kh, kw, sh, sw;
  int padTop, padLeft;
  int activation;
};

void depthwisePlain(const DepthwiseGeometry& g, const float* in, const float* w, const float* bias,
                    float* out) {
  const int C = g.channels;
  for (int r = 0; r < g.outH; ++r)
    for (int c = 0; c < g.outW; ++c) {
      float* acc = out + (r * g.outW + c) * C;
      for (int ch = 0; ch < C; ++ch) acc[ch] = bias[ch];
      for (int y = 0; y < g.kh; ++y) {
        const int iy = r * g.sh - g.padTop + y;
        if (iy < 0 || iy >= g.inH) continue;
        for (int x = 0; x < g.kw; ++x) {
          const int ix = c * g.sw - g.padLeft + x;
          if (ix < 0 || ix >= g.inW) continue;
          const float* px = in + (iy * g.inW + ix) * C;
          const float* wt = w + (y * g.kw + x) * C;
          for (int ch = 0; ch < C; ++ch) acc[ch] = px[ch] * wt[ch] + acc[ch];
        }
      }
      for (int ch = 0; ch < C; ++ch) acc[ch] = applyActivation(g.activation, acc[ch]);
    }
}

// NP output pixels sw input columns apart, NV vectors of W channels from c0; the
// taps inside the input form the rectangle [ya, yb) x [xa, xb), visited in the
// plain loop's order.
struct PixelTaps {
  const float* in;
  float* out;  // output of pixel 0
  int iy0, ix0, ya, yb, xa, xb;
};

constexpr int blockPixels(int W, int NV) {
  const int registers = W == 16 ? 32 : 16;
  const int np = (registers - NV - 2) / NV;
  return np < 1 ? 1 : (np > 8 ? 8 : np);
}

template <int W, int NV, int NP>
VYR_INLINE void depthwiseTile(const DepthwiseGeometry& g, const PixelTaps& t, const float* w,
                              const float* bias, int c0) {
  using V = typename FloatVec<W>::Type;
  const int C = g.channels;
  // The last vector may overlap the one before it so it ends at the last channel.
  int offset[NV];
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) offset[v] = std::min(c0 + v * W, C - W);
  V acc[NP][NV];
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) {
    const V b = loadVec<V>(bias + offset[v]);
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) acc[p][v] = b;
  }
  for (int y = t.ya; y < t.yb; ++y)
    for (int x = t.xa; x < t.xb; ++x) {
      const float* px = t.in + ((t.iy0 + y) * g.inW + t.ix0 + x) * C;
      const float* wt = w + (y * g.kw + x) * C;
      VYR_UNROLL
      for (int v = 0; v < NV; ++v) {
        const V wv = loadVec<V>(wt + offset[v]);
        VYR_UNROLL
        for (int p = 0; p < NP; ++p)
          acc[p][v] = loadVec<V>(px + p * g.sw * C + offset[v]) * wv + acc[p][v];
      }
    }
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v)
    storeVec(t.out + p * C + offset[v], activateVec(g.activation, acc[p][v]));
}

void depthwiseScalar(const DepthwiseGeometry& g, const PixelTaps& t, const float* w,
                     const float* bias, int c) {
  const int C = g.channels;
  float acc = bias[c];
  for (int y = t.ya; y < t.yb; ++y)
    for (int x = t.xa; x < t.xb; ++x)
      acc = t.in[((t.iy0 + y) * g.inW + t.ix0 + x) * C + c] * w[(y * g.kw + x) * C + c] + acc;
  t.out[c] = applyActivation(g.activation, acc);
}

template <int W, int NV>
VYR_INLINE void depthwiseChannelPass(const DepthwiseGeometry& g, PixelTaps t, float* out,
                                     const float* w, const float* bias, int c0) {
  constexpr int NP = blockPixels(W, NV);
  for (int r = 0; r < g.outH; ++r) {
    t.iy0 = r * g.sh - g.padTop;
    t.ya = std::max(0, -t.iy0);
    t.yb = std::min(g.kh, g.inH - t.iy0);
    int c = 0;
    while (c < g.outW) {
      t.ix0 = c * g.sw - g.padLeft;
      t.out = out + (r * g.outW + c) * g.channels;
      const int lastIx = (c + NP - 1) * g.sw - g.padLeft;
      if (NP > 1 && c + NP <= g.outW && t.ix0 >= 0 && lastIx + g.kw <= g.inW) {
        t.xa = 0;
        t.xb = g.kw;
        depthwiseTile<W, NV, NP>(g, t, w, bias, c0);
        c += NP;
      } else {
        t.xa = std::max(0, -t.ix0);
        t.xb = std::min(g.kw, g.inW - t.ix0);
        depthwiseTile<W, NV, 1>(g, t, w, bias, c0);
        c += 1;
      }
    }
  }
}

void depthwiseScalarPass(const DepthwiseGeometry& g, PixelTaps t, float* out, const float* w,
                         const float* bias, int ch) {
  for (int r = 0; r < g.outH; ++r) {
    t.iy0 = r * g.sh - g.padTop;
    t.ya = std::max(0, -t.iy0);
    t.yb = std::min(g.kh, g.inH - t.iy0);
    for (int c = 0; c < g.outW; ++c) {
      t.ix0 = c * g.sw - g.padLeft;
      t.xa = std::max(0, -t.ix0);
      t.xb = std::min(g.kw, g.inW - t.ix0);
      t.out = out + (r * g.outW + c) * g.channels;
      depthwiseScalar(g, t, w, bias, ch);
    }
  }
}

// All channels in balanced passes of at most four vectors (see conv2d.cpp).
template <int W>
VYR_INLINE void depthwiseChannels(const DepthwiseGeometry& g, const PixelTaps& t, float* out,
                                  const float* w, const float* bias) {
  const int C = g.channels;
  if (C < W) {
    if constexpr (W > 4) {
      depthwiseChannels<W / 2>(g, t, out, w, bias);
    } else {
      for (int c = 0; c < C; ++c) depthwiseScalarPass(g, t, out, w, bias, c);
    }
    return;
  }
  const int vectors = (C + W - 1) / W;
  const int passes = (vectors + 3) / 4;
  for (int k = 0, done = 0; k < passes; ++k) {
    const int nv = (vectors - done) / (passes - k);
    switch (nv) {
      case 4:
        depthwiseChannelPass<W, 4>(g, t, out, w, bias, done * W);
        break;
      case 3:
        depthwiseChannelPass<W, 3>(g, t, out, w, bias, done * W);
        break;
      case 2:
        depthwiseChannelPass<W, 2>(g, t, out, w, bias, done * W);
        break;
      default:
        depthwiseChannelPass<W, 1>(g, t, out, w, bias, done * W);
        break;
    }
    done += nv;
  }
}

template <int W>
VYR_INLINE void depthwiseVector(const DepthwiseGeometry& g, const float* in, const float* w,
                                const float* bias, float* out) {
  const PixelTaps t{in, out, 0, 0, 0, 0, 0, 0};
  depthwiseChannels<W>(g, t, out, w, bias);
}

void depthwiseSse2(const DepthwiseGeometry& g, const float* in, const float* w, const float* b,
                   float* out) {
  depthwiseVector<4>(g, in, w, b, out);
}
VYR_TARGET_AVX2 void depthwiseAvx2(const DepthwiseGeometry& g, const float* in, const float* w,
                                   const float* b, float* out) {
  depthwiseVector<8>(g, in, w, b, out);
}
VYR_TARGET_AVX512 void depthwiseAvx512(const DepthwiseGeometry& g, const float* in, const float* w,
                                       const float* b, float* out) {
  depthwiseVector<16>(g, in, w, b, out);
}

}  // namespace

void ops::depthwiseConv2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const PadOrigin pad = padOrigin(layer, in, out);
  const DepthwiseGeometry g{in.h,
                            in.w,
                            out.h,
                            out.w,
                            out.c,
                            f[kFieldKernelH],
                            f[kFieldKernelW],
                            f[kFieldStrideH],
                            f[kFieldStrideW],
                            pad.top,
                            pad.left,
                            f[kFieldActivation]};
  const float* w = layer.weights.data();
  const float* b = layer.bias.data();
  switch (kernelLevel()) {
    case KernelLevel::Avx512:
      depthwiseAvx512(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Avx2:
      depthwiseAvx2(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Sse2:
      depthwiseSse2(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Plain:
      depthwisePlain(g, in.data, w, b, out.data);
      break;
  }
}
