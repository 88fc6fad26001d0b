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

void depthwisePlain(const DepthwiseGeometry& g, const float* in, const float* w, const float* bias, float* out) {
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

// One output pixel, NV vectors of W channels from c0; the taps inside the input form
// the rectangle [ya, yb) x [xa, xb), visited in the plain loop's order.
struct PixelTaps {
    const float* in;  // input at the window origin's row 0, column 0 (offsets below)
    int iy0, ix0, ya, yb, xa, xb;
};

template <int W, int NV>
VYR_INLINE void depthwiseTile(const DepthwiseGeometry& g, const PixelTaps& t, const float* w, const float* bias,
                              float* out, int c0) {
    using V = typename FloatVec<W>::Type;
    const int C = g.channels;
    V acc[NV];
    for (int v = 0; v < NV; ++v) acc[v] = loadVec<V>(bias + c0 + v * W);
    for (int y = t.ya; y < t.yb; ++y)
        for (int x = t.xa; x < t.xb; ++x) {
            const float* px = t.in + ((t.iy0 + y) * g.inW + t.ix0 + x) * C + c0;
            const float* wt = w + (y * g.kw + x) * C + c0;
            for (int v = 0; v < NV; ++v) acc[v] = loadVec<V>(px + v * W) * loadVec<V>(wt + v * W) + acc[v];
        }
    for (int v = 0; v < NV; ++v) storeVec(out + c0 + v * W, activateVec(g.activation, acc[v]));
}

template <int W>
VYR_INLINE void depthwiseChannels(const DepthwiseGeometry& g, const PixelTaps& t, const float* w, const float* bias,
                                  float* out, int c) {
    const int C = g.channels;
    for (; C - c >= 4 * W; c += 4 * W) depthwiseTile<W, 4>(g, t, w, bias, out, c);
    switch ((C - c) / W) {
    case 3: depthwiseTile<W, 3>(g, t, w, bias, out, c); c += 3 * W; break;
    case 2: depthwiseTile<W, 2>(g, t, w, bias, out, c); c += 2 * W; break;
    case 1: depthwiseTile<W, 1>(g, t, w, bias, out, c); c += W; break;
    default: break;
    }
    if constexpr (W > 4) {
        depthwiseChannels<W / 2>(g, t, w, bias, out, c);
    } else {
        for (; c < C; ++c) {
            float acc = bias[c];
            for (int y = t.ya; y < t.yb; ++y)
                for (int x = t.xa; x < t.xb; ++x)
                    acc = t.in[((t.iy0 + y) * g.inW + t.ix0 + x) * C + c] * w[(y * g.kw + x) * C + c] + acc;
            out[c] = applyActivation(g.activation, acc);
        }
    }
}

template <int W>
VYR_INLINE void depthwiseVector(const DepthwiseGeometry& g, const float* in, const float* w, const float* bias,
                                float* out) {
    PixelTaps t{in, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < g.outH; ++r) {
        t.iy0 = r * g.sh - g.padTop;
        t.ya = std::max(0, -t.iy0);
        t.yb = std::min(g.kh, g.inH - t.iy0);
        for (int c = 0; c < g.outW; ++c) {
            t.ix0 = c * g.sw - g.padLeft;
            t.xa = std::max(0, -t.ix0);
            t.xb = std::min(g.kw, g.inW - t.ix0);
            depthwiseChannels<W>(g, t, w, bias, out + (r * g.outW + c) * g.channels, 0);
        }
    }
}

void depthwiseSse2(const DepthwiseGeometry& g, const float* in, const float* w, const float* b, float* out) {
    depthwiseVector<4>(g, in, w, b, out);
}
VYR_TARGET_AVX2 void depthwiseAvx2(const DepthwiseGeometry& g, const float* in, const float* w, const float* b, float* out) {
    depthwiseVector<8>(g, in, w, b, out);
}
VYR_TARGET_AVX512 void depthwiseAvx512(const DepthwiseGeometry& g, const float* in, const float* w, const float* b,
                                       float* out) {
    depthwiseVector<16>(g, in, w, b, out);
}

}  // namespace

void ops::depthwiseConv2d(const Layer& layer, const TensorView& in, const TensorView& out) {
    const int32_t* f = layer.op.field;
    const PadOrigin pad = padOrigin(layer, in, out);
    const DepthwiseGeometry g{in.h, in.w, out.h, out.w, out.c, f[kFieldKernelH], f[kFieldKernelW], f[kFieldStrideH],
                              f[kFieldStrideW], pad.top, pad.left, f[kFieldActivation]};
    const float* w = layer.weights.data();
    const float* b = layer.bias.data();
    switch (kernelLevel()) {
    case KernelLevel::Avx512: depthwiseAvx512(g, in.data, w, b, out.data); break;
    case KernelLevel::Avx2: depthwiseAvx2(g, in.data, w, b, out.data); break;
    case KernelLevel::Sse2: depthwiseSse2(g, in.data, w, b, out.data); break;
    case KernelLevel::Plain: depthwisePlain(g, in.data, w, b, out.data); break;
    }
}
