/*
 * Merges a convolution with the activation record right after it into one record that writes the
 * activation's output. Read and write counts for each tensor, taken over all records first, decide
 * whether the convolution's output feeds only that activation. The pass then walks the records
 * once, copying each one and dropping the activation whenever a pair is folded.
 */
#include "nn/activation_fusion.h"

#include <algorithm>
#include <iterator>

#include "nn/memory_plan.h"

namespace {

// The convolution then writes the activation's output with its own geometry.
bool sameShape(const TensorShape& x, const TensorShape& y) {
  return x.n == y.n && x.h == y.h && x.w == y.w && x.c == y.c;
}

}  // namespace

std::vector<OpRecord> fuseActivations(const ModelDesc& desc, const std::vector<int32_t>& keep) {
  const int32_t count = desc.opCount;
  // How often each tensor is read and written, by all records.
  std::vector<int> reads(static_cast<size_t>(desc.tensorCount)),
      writes(static_cast<size_t>(desc.tensorCount));
  // Tensors are counted across all records before any folding, so a tensor read anywhere else
  // blocks the fold.
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t t : recordInputs(desc.ops[k]).tensor)
      if (t >= 0) ++reads[size_t(t)];
    ++writes[size_t(desc.ops[k].field[kFieldOut])];
  }
  std::vector<OpRecord> fused;
  fused.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    OpRecord op = desc.ops[k];
    int32_t* f = op.field;
    const bool convolution = f[kFieldCode] == kOpConv2D || f[kFieldCode] == kOpDepthwiseConv2D;
    // Only a record without an activation of its own can take one.
    if (k + 1 < count && (convolution || f[kFieldCode] == kOpTransposeConv2D) &&
        f[kFieldActivation] == kActNone) {
      const int32_t* next = desc.ops[k + 1].field;
      const int32_t t = f[kFieldOut], to = next[kFieldOut];
      // The convolutions take the clamps, the transposed convolution the Sigmoid.
      const int32_t code = next[kFieldCode];
      // A pair that does not match, such as a Conv2D followed by a Sigmoid or a transposed
      // convolution followed by a Relu, gets kActNone and is not folded.
      const int32_t folded = !convolution           ? (code == kOpSigmoid ? kActSigmoid : kActNone)
                             : code == kOpRelu      ? kActRelu
                             : code == kOpRelu6     ? kActRelu6
                             : code == kOpHardSwish ? kActHardSwish
                                                    : kActNone;
      const bool activation = folded != kActNone;
      const RecordInputs inputs = recordInputs(op);
      // A fold needs all of these: the activation reads the convolution's output as its first
      // input, that output is read and written exactly once and is not kept, the activation's
      // output is not one of the convolution's own inputs, and both tensors have the same shape.
      if (activation && next[kFieldIn0] == t && reads[size_t(t)] == 1 && writes[size_t(t)] == 1 &&
          std::find(keep.begin(), keep.end(), t) == keep.end() &&
          std::find(std::begin(inputs.tensor), std::end(inputs.tensor), to) ==
              std::end(inputs.tensor) &&
          sameShape(desc.tensors[t], desc.tensors[to])) {
        f[kFieldOut] = to;
        f[kFieldActivation] = folded;
        fused.push_back(op);
        // Skips the activation record, whose work the convolution now does; its former input
        // tensor is then neither written nor read.
        ++k;
        continue;
      }
    }
    fused.push_back(op);
  }
  return fused;
}
