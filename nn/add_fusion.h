// An Add whose one operand is made only for it, by a convolution or a Mul, is folded
// into that layer: the layer adds the other operand as it writes its result, so the
// intermediate tensor is neither written nor read again. The sums are the same (the
// layer's result with its own activation, plus the operand, then the Add's
// activation), so the values are too. A Pad that only appends zero channels to the
// convolution's residual for that Add is folded as well: the convolution adds zeros
// beyond the residual's own channels, as the Add did.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"

// `desc`'s records with every such Add folded into its producer, which moves to
// write the Add's output with the Add's activation. Tensors in `keep` (the input and
// the outputs) are never folded away. The records must hold -1 in the fields that
// only fusion sets (see unfusedRecords).
std::vector<OpRecord> fuseAdds(const ModelDesc& desc, const std::vector<int32_t>& keep);
