// A loaded network: shapes, one float buffer per tensor and the decoded layers.
// load() allocates everything; run() allocates nothing. One thread per instance.
// The buffers are views into one arena, planned at load so that a tensor reuses the
// storage of tensors no later layer reads; the input and the outputs always keep
// storage of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/arena_memory.h"
#include "nn/layer_table.h"
#include "nn/model_format.h"
#include "nn/tensor_buffer.h"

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
  SharedLayers layers;                // read-only, shared with every net of the same model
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
  ArenaMemory arena_;
  size_t arenaFloats_ = 0;
};
