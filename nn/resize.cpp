// Resize: nearest neighbour, or bilinear with the four-term sum evaluated left to
// right in float: in00*(1-dy)*(1-dx) + in01*(1-dy)*dx + in10*dy*(1-dx) + in11*dy*dx.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nn/kernel_level.h"
#include "nn/operators.h"
#include "nn/simd.h"

namespace {

struct SourceTaps {
  int lo, hi;  // clamped lower and upper source index
  float frac;  // distance from the clamped lower index
};

SourceTaps sourceTaps(int i, float scale, bool halfPixel, int inSize) {
  const float pos =
      halfPixel ? (static_cast<float>(i) + 0.5f) * scale - 0.5f : static_cast<float>(i) * scale;
  SourceTaps t;
  t.lo = std::max(static_cast<int>(std::floor(pos)), 0);
  t.hi = std::min(static_cast<int>(std::ceil(pos)), inSize - 1);
  t.frac = pos - static_cast<float>(t.lo);
  return t;
}

float bilinearScale(int inSize, int outSize, bool alignCorners) {
  if (alignCorners && outSize > 1)
    return static_cast<float>(inSize - 1) / static_cast<float>(outSize - 1);
  return static_cast<float>(inSize) / static_cast<float>(outSize);
}

constexpr int kMaxCachedColumns = 1024;

struct BilinearPixel {
  const float *p00, *p01, *p10, *p11;
  float dy, dx;
};

// W channels at a time, then narrower vectors for what is left.
template <int W>
VYR_INLINE int bilinearVector(const BilinearPixel& q, float* out, int C, int c = 0) {
  using V = typename FloatVec<W>::Type;
  const float ey = 1.0f - q.dy, ex = 1.0f - q.dx;
  for (; c + W <= C; c += W) {
    const V v = loadVec<V>(q.p00 + c) * ey * ex + loadVec<V>(q.p01 + c) * ey * q.dx +
                loadVec<V>(q.p10 + c) * q.dy * ex + loadVec<V>(q.p11 + c) * q.dy * q.dx;
    storeVec(out + c, v);
  }
  if constexpr (W > 4) return bilinearVector<W / 2>(q, out, C, c);
  return c;
}

float bilinearOf(const BilinearPixel& q, int c) {
  const float dy = q.dy, dx = q.dx;
  return q.p00[c] * (1.0f - dy) * (1.0f - dx) + q.p01[c] * (1.0f - dy) * dx +
         q.p10[c] * dy * (1.0f - dx) + q.p11[c] * dy * dx;
}

// One output row: the source rows of `ty`, the column taps worked out once.
struct BilinearRow {
  const float* in;
  int inW, C, outW;
  SourceTaps ty;
  const SourceTaps* columns;
  float* out;
};

template <int W>
VYR_INLINE void bilinearRowVector(const BilinearRow& r) {
  const int C = r.C;
  for (int j = 0; j < r.outW; ++j) {
    const SourceTaps& tx = r.columns[j];
    const BilinearPixel q{r.in + (r.ty.lo * r.inW + tx.lo) * C,
                          r.in + (r.ty.lo * r.inW + tx.hi) * C,
                          r.in + (r.ty.hi * r.inW + tx.lo) * C,
                          r.in + (r.ty.hi * r.inW + tx.hi) * C,
                          r.ty.frac,
                          tx.frac};
    float* po = r.out + j * C;
    int c = bilinearVector<W>(q, po, C);
    for (; c < C; ++c) po[c] = bilinearOf(q, c);
  }
}

// SSE2 on x86-64, NEON on AArch64.
void bilinearRowVector4(const BilinearRow& r) {
  bilinearRowVector<4>(r);
}
#if defined(VYR_KERNELS_X86)
VYR_TARGET_AVX2 void bilinearRowAvx2(const BilinearRow& r) {
  bilinearRowVector<8>(r);
}
VYR_TARGET_AVX512 void bilinearRowAvx512(const BilinearRow& r) {
  bilinearRowVector<16>(r);
}
#endif

int bilinearVector4(const BilinearPixel& q, float* out, int C) {
  return bilinearVector<4>(q, out, C);
}
#if defined(VYR_KERNELS_X86)
VYR_TARGET_AVX2 int bilinearAvx2(const BilinearPixel& q, float* out, int C) {
  return bilinearVector<8>(q, out, C);
}
VYR_TARGET_AVX512 int bilinearAvx512(const BilinearPixel& q, float* out, int C) {
  return bilinearVector<16>(q, out, C);
}
#endif

void resizeBilinear(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const bool alignCorners = f[kFieldResizeAlignCorners] != 0,
             halfPixel = f[kFieldResizeHalfPixel] != 0;
  const float scaleY = bilinearScale(in.h, out.h, alignCorners);
  const float scaleX = bilinearScale(in.w, out.w, alignCorners);
  const int C = in.c;
  const KernelLevel level = kernelLevel();
  // Column taps are the same for every row: work them out once when they fit.
  SourceTaps columns[kMaxCachedColumns];
  const bool cached = out.w <= kMaxCachedColumns;
  for (int j = 0; cached && j < out.w; ++j) columns[j] = sourceTaps(j, scaleX, halfPixel, in.w);
  for (int i = 0; i < out.h; ++i) {
    const SourceTaps ty = sourceTaps(i, scaleY, halfPixel, in.h);
    // A whole row per call: one call per pixel cost more than its arithmetic.
    if (cached && level != KernelLevel::Plain) {
      const BilinearRow row{in.data, in.w, C, out.w, ty, columns, out.data + i * out.w * C};
#if defined(VYR_KERNELS_X86)
      if (level == KernelLevel::Avx512)
        bilinearRowAvx512(row);
      else if (level == KernelLevel::Avx2)
        bilinearRowAvx2(row);
      else
        bilinearRowVector4(row);
#else
      bilinearRowVector4(row);
#endif
      continue;
    }
    for (int j = 0; j < out.w; ++j) {
      const SourceTaps tx = cached ? columns[j] : sourceTaps(j, scaleX, halfPixel, in.w);
      const BilinearPixel q{in.data + (ty.lo * in.w + tx.lo) * C,
                            in.data + (ty.lo * in.w + tx.hi) * C,
                            in.data + (ty.hi * in.w + tx.lo) * C,
                            in.data + (ty.hi * in.w + tx.hi) * C,
                            ty.frac,
                            tx.frac};
      float* po = out.data + (i * out.w + j) * C;
      int c = 0;
#if defined(VYR_KERNELS_X86)
      if (level == KernelLevel::Avx512)
        c = bilinearAvx512(q, po, C);
      else if (level == KernelLevel::Avx2)
        c = bilinearAvx2(q, po, C);
      else if (level == KernelLevel::Sse2)
        c = bilinearVector4(q, po, C);
#else
      if (level != KernelLevel::Plain) c = bilinearVector4(q, po, C);
#endif
      for (; c < C; ++c) po[c] = bilinearOf(q, c);
    }
  }
}

void resizeNearest(const TensorView& in, const TensorView& out) {
  const int C = in.c;
  for (int i = 0; i < out.h; ++i) {
    const int sy = std::min(in.h - 1, (in.h * i) / out.h);
    for (int j = 0; j < out.w; ++j) {
      const int sx = std::min(in.w - 1, (in.w * j) / out.w);
      std::memcpy(out.data + (i * out.w + j) * C, in.data + (sy * in.w + sx) * C,
                  sizeof(float) * C);
    }
  }
}

}  // namespace

void ops::resize(const Layer& layer, const TensorView& in, const TensorView& out) {
  if (layer.op.field[kFieldResizeMode] == 1)
    resizeNearest(in, out);
  else
    resizeBilinear(layer, in, out);
}
