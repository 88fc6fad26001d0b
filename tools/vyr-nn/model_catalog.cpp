/*
 * Holds the catalog of the three embedded models, which findModel searches by exact name. It also
 * derives per-model facts used by info and bench. The operator histogram counts records per code,
 * multiply-adds sum over convolution layers, and opName maps a code to a printable name.
 */
#include "tools/vyr-nn/model_catalog.h"

#include "nn/models/embedded_models.h"

const CatalogEntry kCatalog[3] = {
    {"square", &kSegmentationModel, true},
    {"landscape", &kLandscapeSegmentationModel, true},
    {"face", &kFaceDetectionModel, false},
};

const CatalogEntry* findModel(const std::string& name) {
  for (const CatalogEntry& e : kCatalog)
    if (name == e.name) return &e;
  // Null here is what the commands treat as an unknown model name.
  return nullptr;
}

int64_t layerMultiplyAdds(const ModelDesc& desc, int32_t k) {
  const int32_t* f = desc.ops[k].field;
  const TensorShape& in = desc.tensors[f[kFieldIn0]];
  const TensorShape& out = desc.tensors[f[kFieldOut]];
  // For example, a 3×3 Conv2D with a 16×16×8 output reading 4 channels counts 16·16·8·9·4 = 73,728
  // multiply-adds.
  const int64_t window = int64_t(f[kFieldKernelH]) * f[kFieldKernelW];
  switch (f[kFieldCode]) {
    case kOpConv2D:
      return int64_t(out.h) * out.w * out.c * window * in.c;
    case kOpDepthwiseConv2D:
      return int64_t(out.h) * out.w * out.c * window;
    case kOpTransposeConv2D:
      // The transposed convolution counts over its input positions, since each input pixel is
      // spread over a full kernel window.
      return int64_t(in.h) * in.w * out.c * window * in.c;
    default:
      // Every other operator counts as zero, so the totals cover convolutions only.
      return 0;
  }
}

int64_t multiplyAdds(const ModelDesc& desc) {
  int64_t total = 0;
  for (int32_t k = 0; k < desc.opCount; ++k) total += layerMultiplyAdds(desc, k);
  return total;
}

std::map<int32_t, int> operatorHistogram(const ModelDesc& desc) {
  std::map<int32_t, int> h;
  // Because std::map is ordered, the histogram is printed in ascending code order.
  for (int32_t k = 0; k < desc.opCount; ++k) ++h[desc.ops[k].field[kFieldCode]];
  return h;
}

const char* opName(int32_t code) {
  static const char* const kNames[] = {"None",
                                       "Conv2D",
                                       "DepthwiseConv2D",
                                       "HardSwish",
                                       "Relu",
                                       "Relu6",
                                       "Sigmoid",
                                       "Add",
                                       "Mul",
                                       "Mean",
                                       "AveragePool2D",
                                       "MaxPool2D",
                                       "Resize",
                                       "Pad",
                                       "Reshape",
                                       "Concat",
                                       "TransposeConv2D"};
  // A code outside 0..kOpLastCode prints as "None" rather than indexing past the table.
  return code >= 0 && code <= kOpLastCode ? kNames[code] : "None";
}
