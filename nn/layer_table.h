// The decoded layers of a model, made once per process and shared read-only by every
// NeuralNet loaded from the same model: the weights are decoded and re-laid once,
// however many networks (instances, workers) use them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "nn/model_format.h"

struct Layer {
  OpRecord op;                 // the operator record, unchanged
  std::vector<float> weights;  // Conv2D: [kh][kw][Cin][Cout]; depthwise: [kh][kw][C]; transposed:
                               // [Cout][kh][kw][Cin]
  std::vector<float> bias;     // one per output channel for the three weighted codes
};

using LayerTable = std::vector<Layer>;

// Reads like a const std::vector<Layer>; holds its table alive.
class SharedLayers {
 public:
  SharedLayers() = default;
  explicit SharedLayers(std::shared_ptr<const LayerTable> table) : table_(std::move(table)) {}

  size_t size() const { return table_ ? table_->size() : 0; }
  bool empty() const { return size() == 0; }
  const Layer& operator[](size_t k) const { return (*table_)[k]; }
  const Layer* begin() const { return table_ ? table_->data() : nullptr; }
  const Layer* end() const { return table_ ? table_->data() + table_->size() : nullptr; }
  const LayerTable* table() const { return table_.get(); }

 private:
  std::shared_ptr<const LayerTable> table_;
};

// The table of a model with these contents (shapes, records and weights), decoded on
// first use and kept while any network holds it. Safe to call from several threads at
// once: the first caller decodes, the others wait and share. On failure the exception
// propagates, nothing is cached, and `building` holds the layers decoded so far.
std::shared_ptr<const LayerTable> sharedLayerTable(const ModelDesc& desc,
                                                   std::shared_ptr<LayerTable>& building);
