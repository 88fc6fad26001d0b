/*
 * Builds a windowed layer's geometry from its operator fields and tensor shapes, with zero padding
 * unless the layer asks for same padding.
 */
#include "nn/window.h"

WindowGeometry windowGeometry(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  WindowGeometry g{in.h,
                   in.w,
                   in.c,
                   out.h,
                   out.w,
                   out.c,
                   f[kFieldKernelH],
                   f[kFieldKernelW],
                   f[kFieldStrideH],
                   f[kFieldStrideW],
                   0,
                   0,
                   f[kFieldActivation]};
  // Same padding sweeps outH windows over inH inputs; for example outH 4, sh 2, kh 3, inH 8 gives
  // an overhang of 1, so padTop is 0.
  if (f[kFieldPadding] == kPaddingSame) {
    g.padTop = leadingPad(g.outH, g.sh, g.kh, g.inH);
    g.padLeft = leadingPad(g.outW, g.sw, g.kw, g.inW);
  }
  return g;
}
