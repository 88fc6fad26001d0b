// A Relu, Relu6 or HardSwish layer that only finishes the convolution just before it,
// or a Sigmoid that only finishes the TransposeConv2D just before it, is folded into
// that layer's own activation: one pass over memory fewer, the same values (the
// kernels apply the same comparisons, and the Sigmoid layer's own function), and the
// former output is then neither written nor read.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"

// The records of `desc` with every such pair made one record: the convolution,
// writing the activation's output with the activation's code. Tensors in `keep`
// (the input and the outputs) are never folded away.
std::vector<OpRecord> fuseActivations(const ModelDesc& desc, const std::vector<int32_t>& keep);
