// An Add whose sum is read only by a Mean over the frame is folded into that Mean:
// the Mean takes both operands and sums a[p] + b[p] per channel in pixel order, so
// the sum tensor is neither written nor read back. Each element is the Add's own
// rounding of a + b and each running sum the Mean's own, so the bytes are the same.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"

// `desc`'s records with every such Add dropped and its Mean reading the Add's
// operands (in0 = the Add's in0, in1 = its in1). Only Adds with no activation whose
// operands have the sum's shape fold; tensors in `keep` (the input and the outputs)
// are never folded away. The records must hold -1 in the fields that only fusion sets
// (see unfusedRecords).
std::vector<OpRecord> fuseMeans(const ModelDesc& desc, const std::vector<int32_t>& keep);
