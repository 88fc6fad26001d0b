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

float bilinearOf(const BilinearPixel& q, int c) {
  const float dy = q.dy, dx = q.dx;
  return q.p00[c] * (1.0f - dy) * (1.0f - dx) + q.p01[c] * (1.0f - dy) * dx +
         q.p10[c] * dy * (1.0f - dx) + q.p11[c] * dy * dx;
}

// The vector levels take each term's first product, in00*(1-dy) and so on, from the
// two source rows already multiplied by their row weight: those products depend only
// on the source pixel and the output row, so every output column reading a source
// pixel reuses them. The second products and the sums stay per output, in order.
constexpr int kMaxRowFloats = 4096;

struct ColumnTap {
  int lo, hi;    // offsets of the two source pixels in a row, in floats
  float ex, dx;  // 1 - frac and frac
};

struct BilinearRow {
  const float* top;  // source rows ty.lo and ty.hi
  const float* bottom;
  float ey, dy;
  int rowFloats;  // in.w * C
  int C, outW;
  const ColumnTap* columns;
  float* upper;  // rowFloats each: top * ey, bottom * dy
  float* lower;
  float* out;
};

template <int W>
VYR_INLINE void scaleRow(const float* in, float s, float* out, int n) {
  using V = typename FloatVec<W>::Type;
  int k = 0;
  for (; k + W <= n; k += W) storeVec(out + k, loadVec<V>(in + k) * s);
  for (; k < n; ++k) out[k] = in[k] * s;
}

// One output pixel's four source pixels in the row products, and its column weights.
struct ColumnSources {
  const float *a0, *a1, *b0, *b1;
  float ex, dx;
};

// W channels at a time, then narrower vectors for what is left. The sources come by
// value: read through a reference, the output stores could alias them, and every
// vector would load and broadcast the weights again.
template <int W>
VYR_INLINE int bilinearColumn(ColumnSources s, float* out, int C, int c = 0) {
  using V = typename FloatVec<W>::Type;
  for (; c + W <= C; c += W) {
    const V v = loadVec<V>(s.a0 + c) * s.ex + loadVec<V>(s.a1 + c) * s.dx +
                loadVec<V>(s.b0 + c) * s.ex + loadVec<V>(s.b1 + c) * s.dx;
    storeVec(out + c, v);
  }
  if constexpr (W > 4) return bilinearColumn<W / 2>(s, out, C, c);
  return c;
}

template <int W>
VYR_INLINE void bilinearRowVector(const BilinearRow& r) {
  scaleRow<W>(r.top, r.ey, r.upper, r.rowFloats);
  scaleRow<W>(r.bottom, r.dy, r.lower, r.rowFloats);
  const float *a = r.upper, *b = r.lower;
  const int C = r.C;
  float* po = r.out;
  for (int j = 0; j < r.outW; ++j, po += C) {
    const ColumnTap t = r.columns[j];
    const ColumnSources s{a + t.lo, a + t.hi, b + t.lo, b + t.hi, t.ex, t.dx};
    int c = bilinearColumn<W>(s, po, C);
    for (; c < C; ++c) po[c] = s.a0[c] * s.ex + s.a1[c] * s.dx + s.b0[c] * s.ex + s.b1[c] * s.dx;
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

void resizeBilinear(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const bool alignCorners = f[kFieldResizeAlignCorners] != 0,
             halfPixel = f[kFieldResizeHalfPixel] != 0;
  const float scaleY = bilinearScale(in.h, out.h, alignCorners);
  const float scaleX = bilinearScale(in.w, out.w, alignCorners);
  const int C = in.c;
  const KernelLevel level = kernelLevel();
  const bool rowProducts =
      level != KernelLevel::Plain && out.w <= kMaxCachedColumns && in.w * C <= kMaxRowFloats;
  if (rowProducts) {
    ColumnTap columns[kMaxCachedColumns];
    for (int j = 0; j < out.w; ++j) {
      const SourceTaps t = sourceTaps(j, scaleX, halfPixel, in.w);
      columns[j] = ColumnTap{t.lo * C, t.hi * C, 1.0f - t.frac, t.frac};
    }
    alignas(64) float upper[kMaxRowFloats], lower[kMaxRowFloats];
    for (int i = 0; i < out.h; ++i) {
      const SourceTaps ty = sourceTaps(i, scaleY, halfPixel, in.h);
      const BilinearRow row{in.data + ty.lo * in.w * C,
                            in.data + ty.hi * in.w * C,
                            1.0f - ty.frac,
                            ty.frac,
                            in.w * C,
                            C,
                            out.w,
                            columns,
                            upper,
                            lower,
                            out.data + i * out.w * C};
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
    }
    return;
  }
  // Column taps are the same for every row: work them out once when they fit.
  SourceTaps columns[kMaxCachedColumns];
  const bool cached = out.w <= kMaxCachedColumns;
  for (int j = 0; cached && j < out.w; ++j) columns[j] = sourceTaps(j, scaleX, halfPixel, in.w);
  for (int i = 0; i < out.h; ++i) {
    const SourceTaps ty = sourceTaps(i, scaleY, halfPixel, in.h);
    for (int j = 0; j < out.w; ++j) {
      const SourceTaps tx = cached ? columns[j] : sourceTaps(j, scaleX, halfPixel, in.w);
      const BilinearPixel q{in.data + (ty.lo * in.w + tx.lo) * C,
                            in.data + (ty.lo * in.w + tx.hi) * C,
                            in.data + (ty.hi * in.w + tx.lo) * C,
                            in.data + (ty.hi * in.w + tx.hi) * C,
                            ty.frac,
                            tx.frac};
      float* po = out.data + (i * out.w + j) * C;
      for (int c = 0; c < C; ++c) po[c] = bilinearOf(q, c);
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
