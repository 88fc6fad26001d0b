#include "nn/neural_net.h"

#include "nn/half_to_float.h"
#include "nn/memory_plan.h"
#include "nn/operators.h"

namespace {

constexpr size_t kArenaAlignFloats = 16;  // 64 bytes

}  // namespace

bool NeuralNet::load(const ModelDesc& desc, TensorStorage storage) {
  shapes.assign(desc.tensors, desc.tensors + desc.tensorCount);
  inputTensor = desc.inputTensor;
  outputTensor = desc.firstOutput;
  secondOutputTensor = desc.outputCount > 1 ? desc.secondOutput : desc.firstOutput;

  const MemoryPlan plan = planMemory(desc, {inputTensor, outputTensor, secondOutputTensor},
                                     storage == TensorStorage::Planned);
  buffers.clear();
  arena_.clear();
  arena_.shrink_to_fit();
  // Room to start the arena on a cache line.
  arena_.assign(plan.arenaFloats + kArenaAlignFloats, 0.0f);
  arenaFloats_ = plan.arenaFloats;
  const uintptr_t address = reinterpret_cast<uintptr_t>(arena_.data());
  float* base = arena_.data() + (kArenaAlignFloats - address / sizeof(float) % kArenaAlignFloats) %
                                    kArenaAlignFloats;
  buffers.reserve(shapes.size());
  for (size_t t = 0; t < shapes.size(); ++t)
    buffers.emplace_back(base + plan.offset[t], elementCount(shapes[t]));

  layers.clear();
  layers.shrink_to_fit();
  layers.reserve(static_cast<size_t>(desc.opCount));
  std::vector<float> stored;
  for (int32_t k = 0; k < desc.opCount; ++k) {
    Layer layer{desc.ops[k], {}, {}};
    const int32_t* f = layer.op.field;
    const int32_t code = f[kFieldCode];
    if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D) {
      const int32_t cout = shapes[f[kFieldOut]].c;
      const int32_t cin = code == kOpDepthwiseConv2D ? 1 : shapes[f[kFieldIn0]].c;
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
  return true;
}

namespace {

TensorView view(const std::vector<TensorShape>& shapes, std::vector<TensorBuffer>& buffers,
                int32_t t) {
  TensorView v;
  v.h = shapes[t].h;
  v.w = shapes[t].w;
  v.c = shapes[t].c;
  v.size = buffers[t].size();
  v.data = buffers[t].data();
  return v;
}

}  // namespace

void NeuralNet::run() {
  for (const Layer& layer : layers) runLayer(layer);
}

void NeuralNet::runLayer(const Layer& layer) {
  {
    const int32_t* f = layer.op.field;
    // Views are made per case: an unknown code's fields are never read.
    const auto in0 = [&] { return view(shapes, buffers, f[kFieldIn0]); };
    const auto in1 = [&] { return view(shapes, buffers, f[kFieldIn1]); };
    const auto out = [&] { return view(shapes, buffers, f[kFieldOut]); };
    switch (f[kFieldCode]) {
      case kOpConv2D:
        ops::conv2d(layer, in0(), out());
        break;
      case kOpDepthwiseConv2D:
        ops::depthwiseConv2d(layer, in0(), out());
        break;
      case kOpTransposeConv2D:
        ops::transposeConv2d(layer, in0(), out());
        break;
      case kOpHardSwish:
        ops::hardSwish(in0(), out());
        break;
      case kOpRelu:
        ops::relu(in0(), out());
        break;
      case kOpRelu6:
        ops::relu6(in0(), out());
        break;
      case kOpSigmoid:
        ops::sigmoid(in0(), out());
        break;
      case kOpAdd:
        ops::add(layer, in0(), in1(), out());
        break;
      case kOpMul:
        ops::mul(layer, in0(), in1(), out());
        break;
      case kOpMean:
        ops::mean(in0(), out());
        break;
      case kOpAveragePool2D:
        ops::averagePool2d(layer, in0(), out());
        break;
      case kOpMaxPool2D:
        ops::maxPool2d(layer, in0(), out());
        break;
      case kOpResize:
        ops::resize(layer, in0(), out());
        break;
      case kOpPad:
        ops::pad(layer, in0(), out());
        break;
      case kOpReshape:
        ops::reshape(in0(), out());
        break;
      case kOpConcat:
        ops::concat(layer, in0(), in1(), out());
        break;
      default:
        break;  // 0 and unknown codes do nothing
    }
  }
}
