// Conv2D: acc[o] starts at the bias; taps in (kernel row, kernel column, input
// channel) order each add weight * value as a product then a sum.
#include <algorithm>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

struct ConvGeometry {
  int inH, inW, cin;
  int outH, outW, cout;
  int kh, kw, sh, sw;
  int padTop, padLeft;
  int activation;
};

// The literal loop every fast path must equal.
void conv2dPlain(const ConvGeometry& g, const float* in, const float* w, const float* bias,
                 float* out) {
  for (int r = 0; r < g.outH; ++r)
    for (int c = 0; c < g.outW; ++c) {
      float* acc = out + (r * g.outW + c) * g.cout;
      for (int o = 0; o < g.cout; ++o) acc[o] = bias[o];
      for (int y = 0; y < g.kh; ++y) {
        const int iy = r * g.sh - g.padTop + y;
        if (iy < 0 || iy >= g.inH) continue;
        for (int x = 0; x < g.kw; ++x) {
          const int ix = c * g.sw - g.padLeft + x;
          if (ix < 0 || ix >= g.inW) continue;
          for (int i = 0; i < g.cin; ++i) {
            const float v = in[(iy * g.inW + ix) * g.cin + i];
            const float* wr = w + ((y * g.kw + x) * g.cin + i) * g.cout;
            for (int o = 0; o < g.cout; ++o) acc[o] = wr[o] * v + acc[o];
          }
        }
      }
      for (int o = 0; o < g.cout; ++o) acc[o] = applyActivation(g.activation, acc[o]);
    }
}

// Taps [ya, yb) x [xa, xb) of NP output pixels that lie sw input columns apart,
// NV vectors of W output channels starting at o0. iy0/ix0 is pixel 0's window origin.
struct TileArgs {
  const ConvGeometry* g;
  const float* in;
  const float* w;
  const float* bias;
  float* out;  // output of pixel 0
  int iy0, ix0, ya, yb, xa, xb;
};

template <int W, int NV, int NP>
VYR_INLINE void convTile(const TileArgs& a, int o0) {
  using V = typename FloatVec<W>::Type;
  const ConvGeometry& g = *a.g;
  // The last vector may overlap the one before it so it ends at the last channel:
  // those channels are computed twice with the same result.
  int offset[NV];
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) offset[v] = std::min(o0 + v * W, g.cout - W);
  V acc[NP][NV];
  VYR_UNROLL
  for (int v = 0; v < NV; ++v) {
    const V b = loadVec<V>(a.bias + offset[v]);
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) acc[p][v] = b;
  }
  for (int y = a.ya; y < a.yb; ++y)
    for (int x = a.xa; x < a.xb; ++x) {
      const float* px = a.in + ((a.iy0 + y) * g.inW + a.ix0 + x) * g.cin;
      const float* wt = a.w + (y * g.kw + x) * g.cin * g.cout;
      for (int i = 0; i < g.cin; ++i) {
        V wv[NV];
        VYR_UNROLL
        for (int v = 0; v < NV; ++v) wv[v] = loadVec<V>(wt + i * g.cout + offset[v]);
        VYR_UNROLL
        for (int p = 0; p < NP; ++p) {
          const float s = px[p * g.sw * g.cin + i];
          VYR_UNROLL
          for (int v = 0; v < NV; ++v) acc[p][v] = wv[v] * s + acc[p][v];
        }
      }
    }
  VYR_UNROLL
  for (int p = 0; p < NP; ++p) VYR_UNROLL
  for (int v = 0; v < NV; ++v) {
    storeVec(a.out + p * g.cout + offset[v], activateVec(g.activation, acc[p][v]));
  }
}

// One output pixel, one channel: for layers with fewer than four output channels.
void convPixelChannel(const TileArgs& a, int o) {
  const ConvGeometry& g = *a.g;
  float acc = a.bias[o];
  for (int y = a.ya; y < a.yb; ++y)
    for (int x = a.xa; x < a.xb; ++x) {
      const float* px = a.in + ((a.iy0 + y) * g.inW + a.ix0 + x) * g.cin;
      const float* wt = a.w + (y * g.kw + x) * g.cin * g.cout + o;
      for (int i = 0; i < g.cin; ++i) acc = wt[i * g.cout] * px[i] + acc;
    }
  a.out[o] = applyActivation(g.activation, acc);
}

// Pixels per tile: as many accumulators as the register file holds beside the weights.
constexpr int blockPixels(int W, int NV) {
  const int registers = W == 16 ? 32 : 16;
  const int np = (registers - NV - 3) / NV;
  return np < 1 ? 1 : (np > 12 ? 12 : np);
}

// Every output pixel for the channels [o0, o0 + NV*W): runs of NP pixels whose
// windows lie wholly inside the input share each weight load; the others go singly.
template <int W, int NV>
VYR_INLINE void convChannelPass(const ConvGeometry& g, TileArgs a, float* out, int o0) {
  constexpr int NP = blockPixels(W, NV);
  for (int r = 0; r < g.outH; ++r) {
    a.iy0 = r * g.sh - g.padTop;
    a.ya = std::max(0, -a.iy0);
    a.yb = std::min(g.kh, g.inH - a.iy0);
    int c = 0;
    while (c < g.outW) {
      a.ix0 = c * g.sw - g.padLeft;
      a.out = out + (r * g.outW + c) * g.cout;
      const int lastIx = (c + NP - 1) * g.sw - g.padLeft;
      if (NP > 1 && c + NP <= g.outW && a.ix0 >= 0 && lastIx + g.kw <= g.inW) {
        a.xa = 0;
        a.xb = g.kw;
        convTile<W, NV, NP>(a, o0);
        c += NP;
      } else {
        a.xa = std::max(0, -a.ix0);
        a.xb = std::min(g.kw, g.inW - a.ix0);
        convTile<W, NV, 1>(a, o0);
        c += 1;
      }
    }
  }
}

void convScalarPass(const ConvGeometry& g, TileArgs a, float* out, int o) {
  for (int r = 0; r < g.outH; ++r) {
    a.iy0 = r * g.sh - g.padTop;
    a.ya = std::max(0, -a.iy0);
    a.yb = std::min(g.kh, g.inH - a.iy0);
    for (int c = 0; c < g.outW; ++c) {
      a.ix0 = c * g.sw - g.padLeft;
      a.xa = std::max(0, -a.ix0);
      a.xb = std::min(g.kw, g.inW - a.ix0);
      a.out = out + (r * g.outW + c) * g.cout;
      convPixelChannel(a, o);
    }
  }
}

// All output channels in passes of at most four vectors, balanced so that fewer
// vectors per pass leave room for more pixels; narrower vectors when the channels
// do not fill one, single channels below four.
template <int W>
VYR_INLINE void convChannels(const ConvGeometry& g, const TileArgs& a, float* out) {
  if (g.cout < W) {
    if constexpr (W > 4) {
      convChannels<W / 2>(g, a, out);
    } else {
      for (int o = 0; o < g.cout; ++o) convScalarPass(g, a, out, o);
    }
    return;
  }
  const int vectors = (g.cout + W - 1) / W;
  const int passes = (vectors + 3) / 4;
  for (int k = 0, done = 0; k < passes; ++k) {
    const int nv = (vectors - done) / (passes - k);
    switch (nv) {
      case 4:
        convChannelPass<W, 4>(g, a, out, done * W);
        break;
      case 3:
        convChannelPass<W, 3>(g, a, out, done * W);
        break;
      case 2:
        convChannelPass<W, 2>(g, a, out, done * W);
        break;
      default:
        convChannelPass<W, 1>(g, a, out, done * W);
        break;
    }
    done += nv;
  }
}

template <int W>
VYR_INLINE void conv2dVector(const ConvGeometry& g, const float* in, const float* w,
                             const float* bias, float* out) {
  const TileArgs a{&g, in, w, bias, out, 0, 0, 0, 0, 0, 0};
  convChannels<W>(g, a, out);
}

void conv2dSse2(const ConvGeometry& g, const float* in, const float* w, const float* b,
                float* out) {
  conv2dVector<4>(g, in, w, b, out);
}
VYR_TARGET_AVX2 void conv2dAvx2(const ConvGeometry& g, const float* in, const float* w,
                                const float* b, float* out) {
  conv2dVector<8>(g, in, w, b, out);
}
VYR_TARGET_AVX512 void conv2dAvx512(const ConvGeometry& g, const float* in, const float* w,
                                    const float* b, float* out) {
  conv2dVector<16>(g, in, w, b, out);
}

}  // namespace

void ops::conv2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const PadOrigin pad = padOrigin(layer, in, out);
  ConvGeometry g{in.h,
                 in.w,
                 in.c,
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
  if (g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1) {
    // 1x1 stride 1: input and output share the pixel index, so treat the image as
    // one long row and skip all window arithmetic.
    g.inW = g.outW = out.h * out.w;
    g.inH = g.outH = 1;
    g.padTop = g.padLeft = 0;
  }
  const float* w = layer.weights.data();
  const float* b = layer.bias.data();
  switch (kernelLevel()) {
    case KernelLevel::Avx512:
      conv2dAvx512(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Avx2:
      conv2dAvx2(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Sse2:
      conv2dSse2(g, in.data, w, b, out.data);
      break;
    case KernelLevel::Plain:
      conv2dPlain(g, in.data, w, b, out.data);
      break;
  }
}
