// Pad, Reshape and Concat: whole pixels or whole buffers moved by block copies.
#include <algorithm>
#include <cstring>

#include "nn/operators.h"

// Zero-fills the output so the border reads 0, then copies each input pixel's in.c floats shifted
// by top rows, left columns and front channels; with top 1 and left 2, input pixel (0,0) lands at
// output pixel (1,2) starting at channel front.
void ops::pad(const Layer& layer, const TensorView& in, const TensorView& out) {
  const int32_t* f = layer.op.field;
  const int top = f[kFieldPadTop], left = f[kFieldPadLeft], front = f[kFieldPadFront];
  std::fill(out.data, out.data + out.size, 0.0f);
  for (int r = 0; r < in.h; ++r)
    for (int c = 0; c < in.w; ++c)
      std::memcpy(out.data + ((r + top) * out.w + (c + left)) * out.c + front,
                  in.data + (r * in.w + c) * in.c, sizeof(float) * in.c);
}

void ops::reshape(const TensorView& in, const TensorView& out) {
  // Copies min(in.size, out.size) floats, so output elements past the input's size keep whatever
  // they held.
  std::memcpy(out.data, in.data, sizeof(float) * std::min(in.size, out.size));
}

void ops::concat(const Layer& layer, const TensorView& a, const TensorView& b,
                 const TensorView& out) {
  // Any axis but 3 appends b's buffer whole after a's.
  if (layer.op.field[kFieldConcatAxis] != 3) {
    std::memcpy(out.data, a.data, sizeof(float) * a.size);
    std::memcpy(out.data + a.size, b.data, sizeof(float) * b.size);
    return;
  }
  // Channel concat: pixel p takes a's c0 floats, then b's c1; with c0 2 and c1 3, pixel 4 starts
  // at out[20] and b's part at out[22].
  const size_t c0 = static_cast<size_t>(a.c), c1 = static_cast<size_t>(b.c);
  // No channels, or fewer floats than one pixel, copies nothing.
  if (c0 < 1 || a.size < c0) return;
  const size_t pixels = a.size / c0;
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(out.data + p * (c0 + c1), a.data + p * c0, sizeof(float) * c0);
    std::memcpy(out.data + p * (c0 + c1) + c0, b.data + p * c1, sizeof(float) * c1);
  }
}
