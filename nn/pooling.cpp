// Mean over the frame, and windowed average and maximum pools.
#include <algorithm>

#include "nn/level_dispatch.h"
#include "nn/window.h"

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

// SSE2 on x86-64, NEON on AArch64.
int meanVector4(const float* in, float* out, int pixels, int C) {
  return meanVector<4>(in, out, pixels, C);
}
#if defined(VYR_KERNELS_X86)
VYR_TARGET_AVX512 int meanAvx512(const float* in, float* out, int pixels, int C) {
  return meanVector<16>(in, out, pixels, C);
}
#endif

enum class PoolKind { Average, Max };

template <PoolKind KIND>
struct Pool {
  WindowGeometry g;  // outC == inC
  const float* in;
  float* out;

  static constexpr float start() { return KIND == PoolKind::Max ? kMaxStart : 0.0f; }

  void plain() const {
    const int C = g.outC;
    for (int r = 0; r < g.outH; ++r)
      for (int c = 0; c < g.outW; ++c)
        for (int ch = 0; ch < C; ++ch) {
          float acc = start();
          int count = 0;
          for (int y = 0; y < g.kh; ++y) {
            const int iy = r * g.sh - g.padTop + y;
            if (!insideImage(iy, g.inH)) continue;
            for (int x = 0; x < g.kw; ++x) {
              const int ix = c * g.sw - g.padLeft + x;
              if (!insideImage(ix, g.inW)) continue;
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

  template <int W>
  VYR_INLINE void vector() const {
    runWindowed<W>(g, *this);
  }

  static constexpr int blockPixels(int W, int NV) {
    const int registers = W == 16 ? 32 : 16;
    const int np = (registers - 2) / NV;
    return np < 1 ? 1 : (np > 8 ? 8 : np);
  }

  // Inside taps of a window; every pixel of a run has the same.
  static int tapCount(const Window& win) {
    return std::max(0, win.yb - win.ya) * std::max(0, win.xb - win.xa);
  }

  // Same taps in the same order as the plain loop, W channels per vector.
  template <int W, int NV, int NP>
  VYR_INLINE void tile(Count<NP>, const Window& win, int pixel, int c0) const {
    using V = typename FloatVec<W>::Type;
    const int C = g.outC;
    int offset[NV];
    passOffsets<W>(c0, C, offset);
    V acc[NP][NV];
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) acc[p][v] = splat<V>(start());
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float* px = in + ((win.iy0 + y) * g.inW + win.ix0 + x) * C;
        VYR_UNROLL
        for (int p = 0; p < NP; ++p) VYR_UNROLL
        for (int v = 0; v < NV; ++v) {
          const V t = loadVec<V>(px + p * g.sw * C + offset[v]);
          if constexpr (KIND == PoolKind::Max)
            acc[p][v] = t > acc[p][v] ? t : acc[p][v];
          else
            acc[p][v] = acc[p][v] + t;
        }
      }
    const int count = tapCount(win);
    float* po = out + pixel * C;
    VYR_UNROLL
    for (int p = 0; p < NP; ++p) VYR_UNROLL
    for (int v = 0; v < NV; ++v) {
      if constexpr (KIND == PoolKind::Average)
        acc[p][v] = acc[p][v] / static_cast<float>(count > 0 ? count : 1);
      storeVec(po + p * C + offset[v], activateVec(g.activation, acc[p][v]));
    }
  }

  void single(const Window& win, int pixel, int ch) const {
    const int C = g.outC;
    float acc = start();
    for (int y = win.ya; y < win.yb; ++y)
      for (int x = win.xa; x < win.xb; ++x) {
        const float v = in[((win.iy0 + y) * g.inW + win.ix0 + x) * C + ch];
        if (KIND == PoolKind::Max) {
          if (v > acc) acc = v;
        } else {
          acc = acc + v;
        }
      }
    const int count = tapCount(win);
    if (KIND == PoolKind::Average) acc = acc / static_cast<float>(count > 0 ? count : 1);
    out[pixel * C + ch] = applyActivation(g.activation, acc);
  }
};

template <PoolKind KIND>
void pool(const Layer& layer, const TensorView& in, const TensorView& out) {
  if (out.h < 1 || out.w < 1 || in.c < 1) return;
  Pool<KIND> k{windowGeometry(layer, in, out), in.data, out.data};
  k.g.outC = in.c;  // the channels are the input's
  runAtKernelLevel(k);
}

}  // namespace

void ops::mean(const TensorView& in, const TensorView& out) {
  const int C = in.c;
  if (C < 1) return;
  const int pixels = in.h * in.w;
  int c = 0;
  const KernelLevel level = kernelLevel();
#if defined(VYR_KERNELS_X86)
  if (level == KernelLevel::Avx512)
    c = meanAvx512(in.data, out.data, pixels, C);
  else if (level != KernelLevel::Plain)
    c = meanVector4(in.data, out.data, pixels, C);
#else
  if (level != KernelLevel::Plain) c = meanVector4(in.data, out.data, pixels, C);
#endif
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
