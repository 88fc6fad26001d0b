// Mean over the frame, and windowed average and maximum pools.
#include <algorithm>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

constexpr float kMaxStart = -1e30f;  // 0xF149F2CA; left by a window with no inside tap

template <int W>
VYR_INLINE int meanVector(const float* in, float* out, int pixels, int C) {
  using V = typename FloatVec<W>::Type;
  int c = 0;
  for (; c + W <= C; c += W) {
    V acc = splat<V>(0.0f);
    for (int p = 0; p < pixels; ++p) acc = acc + loadVec<V>(in + p * C + c);
    storeVec(out + c, acc);
  }
  return c;
}

int meanSse2(const float* in, float* out, int pixels, int C) {
  return meanVector<4>(in, out, pixels, C);
}
VYR_TARGET_AVX512 int meanAvx512(const float* in, float* out, int pixels, int C) {
  return meanVector<16>(in, out, pixels, C);
}

enum class PoolKind { Average, Max };

struct PoolGeometry {
  int inH, inW, outH, outW, channels;
  int kh, kw, sh, sw;
  int padTop, padLeft;
  int activation;
};

template <PoolKind KIND>
void poolPlain(const PoolGeometry& g, const float* in, float* out) {
  const int C = g.channels;
  for (int r = 0; r < g.outH; ++r)
    for (int c = 0; c < g.outW; ++c)
      for (int ch = 0; ch < C; ++ch) {
        float acc = KIND == PoolKind::Max ? kMaxStart : 0.0f;
        int count = 0;
        for (int y = 0; y < g.kh; ++y) {
          const int iy = r * g.sh - g.padTop + y;
          if (iy < 0 || iy >= g.inH) continue;
          for (int x = 0; x < g.kw; ++x) {
            const int ix = c * g.sw - g.padLeft + x;
            if (ix < 0 || ix >= g.inW) continue;
            const float v = in[(iy * g.inW + ix) * C + ch];
            if (KIND == PoolKind::Max) {
              if (v > acc) acc = v;
            } else {
              acc = acc + v;
              ++count;
            }
          }
        }
        if (KIND == PoolKind::Average) acc = acc / static_cast<float>(count > 0 ? count : 1);
        out[(r * g.outW + c) * C + ch] = applyActivation(g.activation, acc);
      }
}

// Same taps in the same order, W channels at a time; the last vector may overlap the
// one before it so it ends at the last channel (C >= W).
template <PoolKind KIND, int W>
VYR_INLINE void poolVector(const PoolGeometry& g, const float* in, float* out) {
  using V = typename FloatVec<W>::Type;
  const int C = g.channels;
  for (int r = 0; r < g.outH; ++r)
    for (int c = 0; c < g.outW; ++c) {
      const int iy0 = r * g.sh - g.padTop, ix0 = c * g.sw - g.padLeft;
      const int ya = std::max(0, -iy0), yb = std::min(g.kh, g.inH - iy0);
      const int xa = std::max(0, -ix0), xb = std::min(g.kw, g.inW - ix0);
      const int count = std::max(0, yb - ya) * std::max(0, xb - xa);
      for (int c0 = 0; c0 < C; c0 += W) {
        const int ch = std::min(c0, C - W);
        V acc = splat<V>(KIND == PoolKind::Max ? kMaxStart : 0.0f);
        for (int y = ya; y < yb; ++y)
          for (int x = xa; x < xb; ++x) {
            const V v = loadVec<V>(in + ((iy0 + y) * g.inW + ix0 + x) * C + ch);
            if constexpr (KIND == PoolKind::Max)
              acc = v > acc ? v : acc;
            else
              acc = acc + v;
          }
        if constexpr (KIND == PoolKind::Average)
          acc = acc / static_cast<float>(count > 0 ? count : 1);
        storeVec(out + (r * g.outW + c) * C + ch, activateVec(g.activation, acc));
      }
    }
}

template <PoolKind KIND>
void poolSse2(const PoolGeometry& g, const float* in, float* out) {
  poolVector<KIND, 4>(g, in, out);
}
template <PoolKind KIND>
VYR_TARGET_AVX512 void poolAvx512(const PoolGeometry& g, const float* in, float* out) {
  poolVector<KIND, 16>(g, in, out);
}

template <PoolKind KIND>
void pool(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  if (out.h < 1 || out.w < 1 || in.c < 1) return;
  const PadOrigin pad = padOrigin(layer, in, out);
  const PoolGeometry g{in.h,
                       in.w,
                       out.h,
                       out.w,
                       in.c,
                       f[kFieldKernelH],
                       f[kFieldKernelW],
                       f[kFieldStrideH],
                       f[kFieldStrideW],
                       pad.top,
                       pad.left,
                       f[kFieldActivation]};
  const KernelLevel level = kernelLevel();
  if (level == KernelLevel::Avx512 && g.channels >= 16)
    poolAvx512<KIND>(g, in.data, out.data);
  else if (level != KernelLevel::Plain && g.channels >= 4)
    poolSse2<KIND>(g, in.data, out.data);
  else
    poolPlain<KIND>(g, in.data, out.data);
}

}  // namespace

void ops::mean(const TensorView& in, const TensorView& out) {
  const int C = in.c;
  if (C < 1) return;
  const int pixels = in.h * in.w;
  int c = 0;
  const KernelLevel level = kernelLevel();
  if (level == KernelLevel::Avx512)
    c = meanAvx512(in.data, out.data, pixels, C);
  else if (level != KernelLevel::Plain)
    c = meanSse2(in.data, out.data, pixels, C);
  for (int k = c; k < C; ++k) out.data[k] = 0.0f;
  for (int p = 0; p < pixels; ++p)
    for (int k = c; k < C; ++k) out.data[k] += in.data[p * C + k];
  const float count = static_cast<float>(pixels);
  for (int k = 0; k < C; ++k) out.data[k] = out.data[k] / count;
}

void ops::averagePool2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  pool<PoolKind::Average>(layer, in, out);
}

void ops::maxPool2d(const Layer& layer, const TensorView& in, const TensorView& out) {
  pool<PoolKind::Max>(layer, in, out);
}
