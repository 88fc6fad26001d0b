/*
 * The top and left padding of a Same window: half the padding needed, rounded down; Valid padding
 * has none.
 */
#include "nn/operators.h"

namespace {

int sameOrigin(int outSize, int stride, int kernel, int inSize) {
  // Out 128, stride 2, kernel 3, in 256: total 254 + 3 - 256 = 1, so the origin is 0.
  const int total = (outSize - 1) * stride + kernel - inSize;
  return total > 0 ? total / 2 : 0;
}

}  // namespace

PadOrigin padOrigin(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  PadOrigin p;
  if (f[kFieldPadding] == kPaddingSame) {
    p.top = sameOrigin(out.h, f[kFieldStrideH], f[kFieldKernelH], in.h);
    p.left = sameOrigin(out.w, f[kFieldStrideW], f[kFieldKernelW], in.w);
  }
  return p;
}
