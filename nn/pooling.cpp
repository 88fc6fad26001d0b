// Mean over the frame, and windowed average and maximum pools.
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

int meanSse2(const float* in, float* out, int pixels, int C) { return meanVector<4>(in, out, pixels, C); }
VYR_TARGET_AVX512 int meanAvx512(const float* in, float* out, int pixels, int C) {
    return meanVector<16>(in, out, pixels, C);
}

enum class PoolKind { Average, Max };

template <PoolKind KIND> void pool(const Layer& layer, const TensorView& in, const TensorView& out) {
    const int32_t* f = layer.op.field;
    const int C = in.c, kh = f[kFieldKernelH], kw = f[kFieldKernelW];
    const int sh = f[kFieldStrideH], sw = f[kFieldStrideW], activation = f[kFieldActivation];
    if (out.h < 1 || out.w < 1 || C < 1) return;
    const PadOrigin pad = padOrigin(layer, in, out);
    for (int r = 0; r < out.h; ++r)
        for (int c = 0; c < out.w; ++c)
            for (int ch = 0; ch < C; ++ch) {
                float acc = KIND == PoolKind::Max ? kMaxStart : 0.0f;
                int count = 0;
                for (int y = 0; y < kh; ++y) {
                    const int iy = r * sh - pad.top + y;
                    if (iy < 0 || iy >= in.h) continue;
                    for (int x = 0; x < kw; ++x) {
                        const int ix = c * sw - pad.left + x;
                        if (ix < 0 || ix >= in.w) continue;
                        const float v = in.data[(iy * in.w + ix) * C + ch];
                        if (KIND == PoolKind::Max) {
                            if (v > acc) acc = v;
                        } else {
                            acc = acc + v;
                            ++count;
                        }
                    }
                }
                if (KIND == PoolKind::Average) acc = acc / static_cast<float>(count > 0 ? count : 1);
                out.data[(r * out.w + c) * C + ch] = applyActivation(activation, acc);
            }
}

}  // namespace

void ops::mean(const TensorView& in, const TensorView& out) {
    const int C = in.c;
    if (C < 1) return;
    const int pixels = in.h * in.w;
    int c = 0;
    const KernelLevel level = kernelLevel();
    if (level == KernelLevel::Avx512) c = meanAvx512(in.data, out.data, pixels, C);
    else if (level != KernelLevel::Plain) c = meanSse2(in.data, out.data, pixels, C);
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
