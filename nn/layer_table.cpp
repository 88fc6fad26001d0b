#include "nn/layer_table.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "nn/half_to_float.h"

namespace {

void decodeLayers(const ModelDesc& desc, LayerTable& layers) {
  layers.reserve(static_cast<size_t>(desc.opCount));
  std::vector<float> stored;
  for (int32_t k = 0; k < desc.opCount; ++k) {
    Layer layer{desc.ops[k], {}, {}};
    const int32_t* f = layer.op.field;
    const int32_t code = f[kFieldCode];
    if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D) {
      const int32_t cout = desc.tensors[f[kFieldOut]].c;
      const int32_t cin = code == kOpDepthwiseConv2D ? 1 : desc.tensors[f[kFieldIn0]].c;
      const int32_t kh = f[kFieldKernelH], kw = f[kFieldKernelW];
      // 32-bit product, wrapping as the format's int32 fields do; a negative count throws below.
      const int32_t n =
          static_cast<int32_t>(uint32_t(kh) * uint32_t(cout) * uint32_t(kw) * uint32_t(cin));
      stored.resize(static_cast<size_t>(n));  // a negative n throws length_error here
      const uint16_t* half = desc.weights + f[kFieldWeightOffset];
      for (int32_t e = 0; e < n; ++e) stored[e] = halfToFloat(half[e]);
      if (code == kOpConv2D) {
        // [Cout][kh][kw][Cin] -> [kh][kw][Cin][Cout]: output channels become contiguous.
        layer.weights.resize(stored.size());
        for (int32_t o = 0; o < cout; ++o)
          for (int32_t y = 0; y < kh; ++y)
            for (int32_t x = 0; x < kw; ++x)
              for (int32_t i = 0; i < cin; ++i)
                layer.weights[((y * kw + x) * cin + i) * cout + o] =
                    stored[((o * kh + y) * kw + x) * cin + i];
      } else {
        layer.weights = stored;
      }
      layer.bias.assign(static_cast<size_t>(cout), 0.0f);
      if (f[kFieldBiasOffset] >= 0) {
        const uint16_t* halfBias = desc.weights + f[kFieldBiasOffset];
        for (int32_t o = 0; o < cout; ++o) layer.bias[o] = halfToFloat(halfBias[o]);
      }
    }
    layers.push_back(std::move(layer));
  }
}

// Models are told apart by what they contain, not by where their tables lie: a
// descriptor made on the stack may reuse another's address.
struct ModelKey {
  uint64_t digest;
  int32_t tensorCount, opCount, weightCount;
  bool operator<(const ModelKey& o) const {
    return std::tie(digest, tensorCount, opCount, weightCount) <
           std::tie(o.digest, o.tensorCount, o.opCount, o.weightCount);
  }
};

uint64_t fnv1a(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < bytes; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
  return h;
}

ModelKey keyOf(const ModelDesc& d) {
  ModelKey key{};
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv1a(h, d.tensors, sizeof(TensorShape) * static_cast<size_t>(d.tensorCount));
  h = fnv1a(h, d.ops, sizeof(OpRecord) * static_cast<size_t>(d.opCount));
  h = fnv1a(h, d.weights, sizeof(uint16_t) * static_cast<size_t>(d.weightCount));
  key.digest = h;
  key.tensorCount = d.tensorCount;
  key.opCount = d.opCount;
  key.weightCount = d.weightCount;
  return key;
}

}  // namespace

std::shared_ptr<const LayerTable> sharedLayerTable(const ModelDesc& desc,
                                                   std::shared_ptr<LayerTable>& building) {
  struct Cache {
    std::mutex mutex;
    std::map<ModelKey, std::weak_ptr<const LayerTable>> tables;
  };
  // Never destroyed: a worker of a host that exits without ending its
  // instances may still load a network while static objects are destroyed.
  static Cache* const cache = new Cache;
  auto& tables = cache->tables;
  const ModelKey key = keyOf(desc);
  // Held while decoding, so a second loader of the same model waits and shares.
  std::lock_guard<std::mutex> lock(cache->mutex);
  for (auto it = tables.begin(); it != tables.end();)
    it = it->second.expired() ? tables.erase(it) : std::next(it);
  if (auto it = tables.find(key); it != tables.end())
    if (std::shared_ptr<const LayerTable> table = it->second.lock()) return table;
  building = std::make_shared<LayerTable>();
  decodeLayers(desc, *building);
  tables[key] = building;
  return building;
}
