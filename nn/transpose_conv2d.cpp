// TransposeConv2D: outputs start at the bias; each input pixel, in row-major order,
// adds to every output it reaches the dot product of its channels with one kernel
// position's weights, summed from 0 in ascending input channel.
#include <algorithm>

#include "nn/kernel_level.h"
#include "nn/simd.h"
#include "nn/window.h"

namespace {

struct TransposeGeometry {
  int inH, inW, cin, outH, outW, cout;
  int kh, kw, sh, sw;
  int padTop, padLeft;
};

void fillBias(const TransposeGeometry& g, const float* bias, float* out) {
  for (int p = 0; p < g.outH * g.outW; ++p)
    for (int o = 0; o < g.cout; ++o) out[p * g.cout + o] = bias[o];
}

void transposePlain(const TransposeGeometry& g, const float* in, const float* w, const float* bias,
                    float* out) {
  fillBias(g, bias, out);
  for (int r = 0; r < g.inH; ++r)
    for (int c = 0; c < g.inW; ++c) {
      const float* px = in + (r * g.inW + c) * g.cin;
      for (int y = 0; y < g.kh; ++y) {
        const int R = r * g.sh - g.padTop + y;
        if (!insideImage(R, g.outH)) continue;
        for (int x = 0; x < g.kw; ++x) {
          const int Q = c * g.sw - g.padLeft + x;
          if (!insideImage(Q, g.outW)) continue;
          for (int o = 0; o < g.cout; ++o) {
            const float* wt = w + ((o * g.kh + y) * g.kw + x) * g.cin;
            float s = 0.0f;
            for (int i = 0; i < g.cin; ++i) s = s + wt[i] * px[i];
            out[(R * g.outW + Q) * g.cout + o] += s;
          }
        }
      }
    }
}

// The dot products of one input pixel for all (o, y, x) at once, four terms per
// vector: the weights are transposed on the stack to [Cin][terms].
constexpr int kMaxTransposedWeights = 4096;
constexpr int kBlock = 8;

// Adds one input pixel's sums s[(o*kh + y)*kw + x] to the outputs it reaches.
void scatter(const TransposeGeometry& g, int r, int c, const float* s, float* out) {
  for (int y = 0; y < g.kh; ++y) {
    const int R = r * g.sh - g.padTop + y;
    if (!insideImage(R, g.outH)) continue;
    for (int x = 0; x < g.kw; ++x) {
      const int Q = c * g.sw - g.padLeft + x;
      if (!insideImage(Q, g.outW)) continue;
      for (int o = 0; o < g.cout; ++o)
        out[(R * g.outW + Q) * g.cout + o] += s[(o * g.kh + y) * g.kw + x];
    }
  }
}

void transposeVector(const TransposeGeometry& g, const float* in, const float* w, const float* bias,
                     float* out) {
  const int terms = g.cout * g.kh * g.kw;
  const int padded = (terms + 3) / 4 * 4;
  if (padded * g.cin > kMaxTransposedWeights || padded > kMaxTransposedWeights / 4)
    return transposePlain(g, in, w, bias, out);
  float wt[kMaxTransposedWeights];
  for (int i = 0; i < g.cin; ++i)
    for (int t = 0; t < padded; ++t) wt[i * padded + t] = t < terms ? w[t * g.cin + i] : 0.0f;
  float s[kBlock * (kMaxTransposedWeights / 4 + 4)];
  fillBias(g, bias, out);
  for (int r = 0; r < g.inH; ++r)
    for (int c = 0; c < g.inW; c += kBlock) {
      // Several pixels at once keep independent sums in flight.
      const int np = std::min(kBlock, g.inW - c);
      // Pixels past the row end repeat the last one; their sums are not used.
      const float* px[kBlock];
      VYR_UNROLL
      for (int p = 0; p < kBlock; ++p) px[p] = in + (r * g.inW + c + std::min(p, np - 1)) * g.cin;
      for (int t = 0; t < padded; t += 4) {
        Float4 acc[kBlock];
        VYR_UNROLL
        for (int p = 0; p < kBlock; ++p) acc[p] = splat<Float4>(0.0f);
        for (int i = 0; i < g.cin; ++i) {
          const Float4 wv = loadVec<Float4>(wt + i * padded + t);
          VYR_UNROLL
          for (int p = 0; p < kBlock; ++p) acc[p] = acc[p] + wv * px[p][i];
        }
        VYR_UNROLL
        for (int p = 0; p < kBlock; ++p) storeVec(s + p * padded + t, acc[p]);
      }
      for (int p = 0; p < np; ++p) scatter(g, r, c + p, s + p * padded, out);
    }
}

}  // namespace

void ops::transposeConv2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const int kh = f[kFieldKernelH], kw = f[kFieldKernelW], sh = f[kFieldStrideH],
            sw = f[kFieldStrideW];
  const TransposeGeometry g{in.h,
                            in.w,
                            in.c,
                            out.h,
                            out.w,
                            out.c,
                            kh,
                            kw,
                            sh,
                            sw,
                            leadingPad(in.h, sh, kh, out.h),
                            leadingPad(in.w, sw, kw, out.w)};
  if (kernelLevel() == KernelLevel::Plain)
    transposePlain(g, in.data, layer.weights.data(), layer.bias.data(), out.data);
  else
    transposeVector(g, in.data, layer.weights.data(), layer.bias.data(), out.data);
}
