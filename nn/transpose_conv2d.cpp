// TransposeConv2D: outputs start at the bias; each input pixel, in row-major order,
// adds to every output it reaches the dot product of its channels with one kernel
// position's weights, summed from 0 in ascending input channel.
#include <algorithm>

#include "nn/kernel_level.h"
#include "nn/level_dispatch.h"
#include "nn/operators.h"
#include "nn/simd.h"
#include "nn/window.h"

namespace {

struct TransposeGeometry {
  int inH, inW, cin, outH, outW, cout;
  int kh, kw, sh, sw;
  int padTop, padLeft;
};

// The folded Sigmoid on output rows [from, to), in place, as the Sigmoid layer
// computes it at this kernel level.
void sigmoidRows(const TransposeGeometry& g, float* out, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, g.outH);
  if (from >= to) return;
  const size_t rowFloats = static_cast<size_t>(g.outW) * g.cout;
  TensorView rows;
  rows.h = to - from;
  rows.w = g.outW;
  rows.c = g.cout;
  rows.size = static_cast<size_t>(to - from) * rowFloats;
  rows.data = out + static_cast<size_t>(from) * rowFloats;
  ops::sigmoid(rows, rows);
}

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

// A kernel no larger than its stride (the segmentation heads: 2x2, stride 2) reaches
// each output from at most one input pixel: the output is the bias plus that one dot
// product, written once. W input pixels of a row are done at once, one per lane, with
// their channels first transposed to [Cin][W]. A weight times a vector is the weight
// broadcast exactly, then multiplied; the scalar form keeps it one broadcast.
constexpr int kMaxAcrossChannels = 64;

bool acrossPixelsFits(const TransposeGeometry& g) {
  return g.kh <= g.sh && g.kw <= g.sw && g.cin <= kMaxAcrossChannels;
}

// Swaps the off-diagonal D x D blocks of every 2D x 2D diagonal block of the W x W
// matrix rows[0..W): with D = W/2, W/4, ..., 1 in turn, the rows become columns.
template <int W, int D, class V>
VYR_INLINE void swapBlocks(V* rows) {
  typename IntVec<W>::Type low, high;
  for (int l = 0; l < W; ++l) {
    low[l] = (l & D) == 0 ? l : W + l - D;
    high[l] = (l & D) == 0 ? l + D : W + l;
  }
  VYR_UNROLL
  for (int j = 0; j < W; ++j) {
    if (j & D) continue;
    const V a = rows[j], b = rows[j + D];
    rows[j] = __builtin_shuffle(a, b, low);
    rows[j + D] = __builtin_shuffle(a, b, high);
  }
  if constexpr (D > 1) swapBlocks<W, D / 2>(rows);
}

// Lanes a0 b0 a1 b1 ... of the first and of the second half of a and b.
template <int W, class V>
VYR_INLINE V interleaveLow(V a, V b) {
  typename IntVec<W>::Type m;
  for (int l = 0; l < W; ++l) m[l] = (l & 1) ? W + l / 2 : l / 2;
  return __builtin_shuffle(a, b, m);
}
template <int W, class V>
VYR_INLINE V interleaveHigh(V a, V b) {
  typename IntVec<W>::Type m;
  for (int l = 0; l < W; ++l) m[l] = (l & 1) ? W + W / 2 + l / 2 : W / 2 + l / 2;
  return __builtin_shuffle(a, b, m);
}

struct TransposeAcrossPixels {
  const TransposeGeometry& g;
  const float* in;
  const float* w;
  const float* bias;
  float* out;
  bool sigmoid;

  void plain() const { transposePlain(g, in, w, bias, out); }

  // W pixels from `first` (np of them; lanes past the row end repeat the last pixel,
  // their sums are not used) to t[Cin][W].
  template <int W>
  VYR_INLINE void transposeBlock(const float* first, int np, float* t) const {
    using V = typename FloatVec<W>::Type;
    const float* px[W];
    for (int p = 0; p < W; ++p) px[p] = first + std::min(p, np - 1) * g.cin;
    int i0 = 0;
    for (; i0 + W <= g.cin; i0 += W) {
      V rows[W];
      VYR_UNROLL
      for (int p = 0; p < W; ++p) rows[p] = loadVec<V>(px[p] + i0);
      swapBlocks<W, W / 2>(rows);
      VYR_UNROLL
      for (int i = 0; i < W; ++i) storeVec(t + (i0 + i) * W, rows[i]);
    }
    for (int p = 0; p < W; ++p)
      for (int i = i0; i < g.cin; ++i) t[i * W + p] = px[p][i];
  }

  // The segmentation heads (2x2 stride 2, one output channel): 2W pixels of input row
  // r from column c, whose eight sums per channel step are independent, written as
  // two output rows of 4W contiguous values from `row`.
  template <int W>
  VYR_INLINE void headPixels(int r, int c, float* row) const {
    using V = typename FloatVec<W>::Type;
    float t[2][kMaxAcrossChannels * W];
    transposeBlock<W>(in + (static_cast<size_t>(r) * g.inW + c) * g.cin, W, t[0]);
    transposeBlock<W>(in + (static_cast<size_t>(r) * g.inW + c + W) * g.cin, W, t[1]);
    V a[4], b[4];
    VYR_UNROLL
    for (int k = 0; k < 4; ++k) a[k] = b[k] = splat<V>(0.0f);
    for (int i = 0; i < g.cin; ++i) {
      const V va = loadVec<V>(t[0] + i * W), vb = loadVec<V>(t[1] + i * W);
      VYR_UNROLL
      for (int k = 0; k < 4; ++k) {
        a[k] = a[k] + w[k * g.cin + i] * va;
        b[k] = b[k] + w[k * g.cin + i] * vb;
      }
    }
    const V bv = splat<V>(bias[0]);
    VYR_UNROLL
    for (int y = 0; y < 2; ++y) {
      float* o = row + y * g.outW;
      storeVec(o, bv + interleaveLow<W>(a[2 * y], a[2 * y + 1]));
      storeVec(o + W, bv + interleaveHigh<W>(a[2 * y], a[2 * y + 1]));
      storeVec(o + 2 * W, bv + interleaveLow<W>(b[2 * y], b[2 * y + 1]));
      storeVec(o + 3 * W, bv + interleaveHigh<W>(b[2 * y], b[2 * y + 1]));
    }
  }

  template <int W>
  VYR_INLINE void vector() const {
    using V = typename FloatVec<W>::Type;
    const bool everyOutputReached = g.padTop == 0 && g.padLeft == 0 && g.outH == g.inH * g.sh &&
                                    g.outW == g.inW * g.sw && g.kh == g.sh && g.kw == g.sw;
    if (!everyOutputReached) fillBias(g, bias, out);
    const bool head =
        g.kh == 2 && g.kw == 2 && g.sh == 2 && g.sw == 2 && g.cout == 1 && g.padLeft == 0;
    float t[kMaxAcrossChannels * W];
    for (int r = 0; r < g.inH; ++r) {
      int c = 0;
      const int R0 = r * g.sh - g.padTop;
      if (head && R0 >= 0 && R0 + 1 < g.outH)
        for (; c + 2 * W <= g.inW && 2 * (c + 2 * W) <= g.outW; c += 2 * W)
          headPixels<W>(r, c, out + R0 * g.outW + 2 * c);
      for (; c < g.inW; c += W) {
        const int np = std::min(W, g.inW - c);
        transposeBlock<W>(in + (static_cast<size_t>(r) * g.inW + c) * g.cin, np, t);
        for (int o = 0; o < g.cout; ++o) {
          // A 2x2 kernel with both rows inside: its four sums in one pass, and with one
          // output channel and no left padding they interleave into contiguous outputs.
          if (g.kh == 2 && g.kw == 2 && R0 >= 0 && R0 + 1 < g.outH) {
            const float* wo = w + o * 4 * g.cin;
            V e0 = splat<V>(0.0f), o0 = e0, e1 = e0, o1 = e0;
            for (int i = 0; i < g.cin; ++i) {
              const V v = loadVec<V>(t + i * W);
              e0 = e0 + wo[i] * v;
              o0 = o0 + wo[g.cin + i] * v;
              e1 = e1 + wo[2 * g.cin + i] * v;
              o1 = o1 + wo[3 * g.cin + i] * v;
            }
            if (g.cout == 1 && g.sw == 2 && g.padLeft == 0 && np == W && 2 * (c + W) <= g.outW) {
              const V b = splat<V>(bias[o]);
              float* row = out + R0 * g.outW + 2 * c;
              storeVec(row, b + interleaveLow<W>(e0, o0));
              storeVec(row + W, b + interleaveHigh<W>(e0, o0));
              row += g.outW;
              storeVec(row, b + interleaveLow<W>(e1, o1));
              storeVec(row + W, b + interleaveHigh<W>(e1, o1));
              continue;
            }
            float s[4][W];
            storeVec(s[0], e0);
            storeVec(s[1], o0);
            storeVec(s[2], e1);
            storeVec(s[3], o1);
            for (int y = 0; y < 2; ++y)
              for (int x = 0; x < 2; ++x)
                for (int p = 0; p < np; ++p) {
                  const int Q = (c + p) * g.sw - g.padLeft + x;
                  if (insideImage(Q, g.outW))
                    out[((R0 + y) * g.outW + Q) * g.cout + o] = bias[o] + s[2 * y + x][p];
                }
            continue;
          }
          for (int y = 0; y < g.kh; ++y) {
            const int R = r * g.sh - g.padTop + y;
            if (!insideImage(R, g.outH)) continue;
            const float* wy = w + (o * g.kh + y) * g.kw * g.cin;
            // Two kernel columns in one pass; with one output channel and no left
            // padding their sums interleave into contiguous outputs.
            if (g.kw == 2) {
              V even = splat<V>(0.0f), odd = splat<V>(0.0f);
              for (int i = 0; i < g.cin; ++i) {
                const V v = loadVec<V>(t + i * W);
                even = even + wy[i] * v;
                odd = odd + wy[g.cin + i] * v;
              }
              if (g.cout == 1 && g.sw == 2 && g.padLeft == 0 && np == W && 2 * (c + W) <= g.outW) {
                const V b = splat<V>(bias[o]);
                float* row = out + R * g.outW + 2 * c;
                storeVec(row, b + interleaveLow<W>(even, odd));
                storeVec(row + W, b + interleaveHigh<W>(even, odd));
                continue;
              }
              float s[2][W];
              storeVec(s[0], even);
              storeVec(s[1], odd);
              for (int x = 0; x < 2; ++x)
                for (int p = 0; p < np; ++p) {
                  const int Q = (c + p) * g.sw - g.padLeft + x;
                  if (insideImage(Q, g.outW))
                    out[(R * g.outW + Q) * g.cout + o] = bias[o] + s[x][p];
                }
              continue;
            }
            for (int x = 0; x < g.kw; ++x) {
              const float* wt = wy + x * g.cin;
              V acc = splat<V>(0.0f);
              for (int i = 0; i < g.cin; ++i) acc = acc + wt[i] * loadVec<V>(t + i * W);
              float s[W];
              storeVec(s, acc);
              for (int p = 0; p < np; ++p) {
                const int Q = (c + p) * g.sw - g.padLeft + x;
                if (insideImage(Q, g.outW)) out[(R * g.outW + Q) * g.cout + o] = bias[o] + s[p];
              }
            }
          }
        }
      }
      // An output row is reached from one input row at most (kh <= sh): the rows of
      // this input row are final, the unreached ones holding the bias.
      if (sigmoid) sigmoidRows(g, out, r * g.sh - g.padTop, (r + 1) * g.sh - g.padTop);
    }
    if (sigmoid) sigmoidRows(g, out, g.inH * g.sh - g.padTop, g.outH);
  }
};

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
  const bool sigmoid = f[kFieldActivation] == kActSigmoid;
  if (kernelLevel() != KernelLevel::Plain && acrossPixelsFits(g)) {
    runAtKernelLevel(TransposeAcrossPixels{g, in.data, layer.weights.data(), layer.bias.data(),
                                           out.data, sigmoid});
    return;
  }
  if (kernelLevel() == KernelLevel::Plain)
    transposePlain(g, in.data, layer.weights.data(), layer.bias.data(), out.data);
  else
    transposeVector(g, in.data, layer.weights.data(), layer.bias.data(), out.data);
  // Outputs gather sums from several input pixels here: final only at the end.
  if (sigmoid) sigmoidRows(g, out.data, 0, g.outH);
}
