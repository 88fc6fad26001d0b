// A loaded network: shapes, one float buffer per tensor and the decoded layers.
// load() allocates everything; run() allocates nothing. One thread per instance.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"

struct Layer {
  OpRecord op;                 // the operator record, unchanged
  std::vector<float> weights;  // Conv2D: [kh][kw][Cin][Cout]; depthwise: [kh][kw][C]; transposed:
                               // [Cout][kh][kw][Cin]
  std::vector<float> bias;     // one per output channel for the three weighted codes
};

class NeuralNet {
 public:
  std::vector<TensorShape> shapes;
  std::vector<std::vector<float>> buffers;  // NHWC, one per tensor
  std::vector<Layer> layers;
  int32_t inputTensor = 0;
  int32_t outputTensor = 0;
  int32_t secondOutputTensor = 0;  // equals outputTensor for a one-output model

  // Always returns true; allocation failures throw std::bad_alloc.
  bool load(const ModelDesc& desc);
  bool isLoaded() const { return !layers.empty(); }
  // Runs every layer once, in table order. Does nothing on an empty network.
  void run();
};
