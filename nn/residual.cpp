/*
 * Builds a layer's Residual from its activation field, and finishes the residual sums one value at
 * a time for tiles that end the buffer.
 */
#include "nn/residual.h"

void Residual::finishInPlace(float* po, int C, int pixel, int pixels, int c0, int c1,
                             int after) const {
  for (int p = 0; p < pixels; ++p)
    for (int o = c0; o < c1; ++o)
      po[p * C + o] = applyActivation(after, add(po[p * C + o], pixel + p, o));
}

Residual residualOf(int activation, const TensorView& tensor, int& after) {
  Residual r;
  after = activation;
  if (!tensor.data) return r;
  r.data = tensor.data;
  r.size = tensor.size;
  r.channels = tensor.c;
  // Flagged: the code without the flag runs on the convolution's result before the sum, and
  // nothing runs after it.
  if (activation & kActBeforeResidual) {
    r.before = activation & ~kActBeforeResidual;
    after = kActNone;
  }
  return r;
}
