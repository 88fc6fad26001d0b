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

// The vector levels take each term's first product, in00*(1-dy) and so on, once per
// output row and source pixel: it depends on nothing else, so consecutive output
// columns reading the same two source pixels (every other column when enlarging
// twice) reuse the products in registers. The second products and the sums stay per
// output, in order. The channels run outside the columns so that the products of a
// vector of channels stay in registers (for up to kMaxVectorsForReuse vectors).
struct ColumnTap {
  int lo, hi;        // offsets of the two source pixels in a row, in floats
  float ex, dx;      // 1 - frac and frac
  bool sameSources;  // as the column before
};

struct BilinearRow {
  const float* top;  // source rows ty.lo and ty.hi
  const float* bottom;
  float ey, dy;
  int C, outW;
  const ColumnTap* columns;
  float* out;
};

// Channels [c, c + W) of every output pixel of the row, W at a time, then narrower
// vectors for what is left. Returns the channels done.
template <int W>
VYR_INLINE int bilinearChannels(const BilinearRow& r, int c) {
  using V = typename FloatVec<W>::Type;
  // Locals: the output stores could alias r's fields.
  const float *top = r.top, *bottom = r.bottom;
  const float ey = r.ey, dy = r.dy;
  const int C = r.C, outW = r.outW;
  const ColumnTap* columns = r.columns;
  for (; c + W <= C; c += W) {
    V u0 = splat<V>(0.0f), u1 = u0, l0 = u0, l1 = u0;
    float* po = r.out + c;
    for (int j = 0; j < outW; ++j, po += C) {
      const ColumnTap t = columns[j];
      if (!t.sameSources) {
        u0 = loadVec<V>(top + t.lo + c) * ey;
        u1 = loadVec<V>(top + t.hi + c) * ey;
        l0 = loadVec<V>(bottom + t.lo + c) * dy;
        l1 = loadVec<V>(bottom + t.hi + c) * dy;
      }
      storeVec(po, u0 * t.ex + u1 * t.dx + l0 * t.ex + l1 * t.dx);
    }
  }
  if constexpr (W > 4) return bilinearChannels<W / 2>(r, c);
  return c;
}

// Pixels of many channels go one at a time, each vector with its eight products:
// passes over the columns would store and load whole pixels apart, addresses that
// stall one another, and the products saved matter less beside a pixel's many vectors.
constexpr int kMaxVectorsForReuse = 4;

template <int W>
VYR_INLINE int bilinearPixelVectors(const float* a0, const float* a1, const float* b0,
                                    const float* b1, float ey, float dy, float ex, float dx,
                                    float* out, int C, int c = 0) {
  using V = typename FloatVec<W>::Type;
  for (; c + W <= C; c += W)
    storeVec(out + c, loadVec<V>(a0 + c) * ey * ex + loadVec<V>(a1 + c) * ey * dx +
                          loadVec<V>(b0 + c) * dy * ex + loadVec<V>(b1 + c) * dy * dx);
  if constexpr (W > 4)
    return bilinearPixelVectors<W / 2>(a0, a1, b0, b1, ey, dy, ex, dx, out, C, c);
  return c;
}

template <int W>
VYR_INLINE void bilinearRowVector(const BilinearRow& r) {
  const float *top = r.top, *bottom = r.bottom;
  const float ey = r.ey, dy = r.dy;
  const int C = r.C;
  if (C > kMaxVectorsForReuse * W) {
    float* po = r.out;
    for (int j = 0; j < r.outW; ++j, po += C) {
      const ColumnTap t = r.columns[j];
      const float *a0 = top + t.lo, *a1 = top + t.hi, *b0 = bottom + t.lo, *b1 = bottom + t.hi;
      int c = bilinearPixelVectors<W>(a0, a1, b0, b1, ey, dy, t.ex, t.dx, po, C);
      for (; c < C; ++c)
        po[c] = a0[c] * ey * t.ex + a1[c] * ey * t.dx + b0[c] * dy * t.ex + b1[c] * dy * t.dx;
    }
    return;
  }
  for (int c = bilinearChannels<W>(r, 0); c < C; ++c)
    for (int j = 0; j < r.outW; ++j) {
      const ColumnTap t = r.columns[j];
      r.out[j * C + c] = top[t.lo + c] * ey * t.ex + top[t.hi + c] * ey * t.dx +
                         bottom[t.lo + c] * dy * t.ex + bottom[t.hi + c] * dy * t.dx;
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
  if (level != KernelLevel::Plain && out.w <= kMaxCachedColumns) {
    ColumnTap columns[kMaxCachedColumns];
    for (int j = 0; j < out.w; ++j) {
      const SourceTaps t = sourceTaps(j, scaleX, halfPixel, in.w);
      columns[j] =
          ColumnTap{t.lo * C, t.hi * C, 1.0f - t.frac, t.frac,
                    j > 0 && t.lo * C == columns[j - 1].lo && t.hi * C == columns[j - 1].hi};
    }
    for (int i = 0; i < out.h; ++i) {
      const SourceTaps ty = sourceTaps(i, scaleY, halfPixel, in.h);
      const BilinearRow row{in.data + ty.lo * in.w * C,
                            in.data + ty.hi * in.w * C,
                            1.0f - ty.frac,
                            ty.frac,
                            C,
                            out.w,
                            columns,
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
