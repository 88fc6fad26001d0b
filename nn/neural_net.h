// A loaded network: shapes, one float buffer per tensor and the decoded layers.
// load() allocates everything; run() allocates nothing. One thread per instance.
// The buffers are views into one arena, planned at load so that a tensor reuses the
// storage of tensors no later layer reads; the input and the outputs always keep
// storage of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"
#include "nn/tensor_buffer.h"

struct Layer {
  OpRecord op;                 // the operator record, unchanged
  std::vector<float> weights;  // Conv2D: [kh][kw][Cin][Cout]; depthwise: [kh][kw][C]; transposed:
                               // [Cout][kh][kw][Cin]
  std::vector<float> bias;     // one per output channel for the three weighted codes
};

// Planned: intermediate tensors share storage and hold garbage after a run.
// OnePerTensor: every tensor keeps its values after a run (dumps, per-tensor tests).
enum class TensorStorage { Planned, OnePerTensor };

class NeuralNet {
 public:
  NeuralNet() = default;
  NeuralNet(const NeuralNet&) = delete;  // the buffers point into this net's arena
  NeuralNet& operator=(const NeuralNet&) = delete;
  NeuralNet(NeuralNet&&) = default;
  NeuralNet& operator=(NeuralNet&&) = default;

  std::vector<TensorShape> shapes;
  std::vector<TensorBuffer> buffers;  // NHWC, one per tensor, in the arena
  std::vector<Layer> layers;
  int32_t inputTensor = 0;
  int32_t outputTensor = 0;
  int32_t secondOutputTensor = 0;  // equals outputTensor for a one-output model

  // Always returns true; allocation failures throw std::bad_alloc.
  bool load(const ModelDesc& desc, TensorStorage storage = TensorStorage::Planned);
  bool isLoaded() const { return !layers.empty(); }
  // Runs every layer once, in table order. Does nothing on an empty network.
  void run();
  // One step of run(), for tools that time the layers one by one.
  void runLayer(const Layer& layer);

  // Floats in the arena (the storage of every buffer).
  size_t arenaFloats() const { return arenaFloats_; }

 private:
  std::vector<float> arena_;
  size_t arenaFloats_ = 0;
};
