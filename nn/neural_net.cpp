#include "nn/neural_net.h"

#include "nn/activation_fusion.h"
#include "nn/add_fusion.h"
#include "nn/arena_memory.h"
#include "nn/layer_table.h"
#include "nn/mean_fusion.h"
#include "nn/memory_plan.h"
#include "nn/operators.h"

bool NeuralNet::load(const ModelDesc& desc, TensorStorage storage) {
  // A net loaded before is emptied first: a load that fails below leaves no
  // net, never the old layers over buffers that are gone.
  layers = SharedLayers();
  buffers.clear();
  arena_.reset();
  arenaFloats_ = 0;

  shapes.assign(desc.tensors, desc.tensors + desc.tensorCount);
  inputTensor = desc.inputTensor;
  outputTensor = desc.firstOutput;
  secondOutputTensor = desc.outputCount > 1 ? desc.secondOutput : desc.firstOutput;

  // Planned nets run the records with Adds folded into the layers that make an
  // operand or the Means that read the sum, and activations into their convolutions;
  // a net that keeps every tensor runs them as they are.
  const std::vector<int32_t> keep = {inputTensor, outputTensor, secondOutputTensor};
  const bool planned = storage == TensorStorage::Planned;
  std::vector<OpRecord> records = unfusedRecords(desc);
  ModelDesc runDesc = desc;
  const auto use = [&runDesc](const std::vector<OpRecord>& ops) {
    runDesc.ops = ops.data();
    runDesc.opCount = static_cast<int32_t>(ops.size());
  };
  use(records);
  if (planned) {
    // Activations first, so that an Add can follow a convolution's own activation;
    // then again for activations that follow a folded Add. Means take the Adds left.
    records = fuseActivations(runDesc, keep);
    use(records);
    records = fuseAdds(runDesc, keep);
    use(records);
    records = fuseActivations(runDesc, keep);
    use(records);
    records = fuseMeans(runDesc, keep);
    use(records);
  }
  const MemoryPlan plan = planMemory(runDesc, keep, planned);
  arena_ = allocateArena(plan.arenaFloats);
  arenaFloats_ = plan.arenaFloats;
  buffers.reserve(shapes.size());
  for (size_t t = 0; t < shapes.size(); ++t)
    buffers.emplace_back(plan.offset[t] == kNoStorage ? nullptr : arena_.get() + plan.offset[t],
                         plan.offset[t] == kNoStorage ? 0 : elementCount(shapes[t]));

  // A table being decoded is kept when decoding fails part-way: the layers made
  // before the failure stay visible.
  std::shared_ptr<LayerTable> building;
  try {
    layers = SharedLayers(sharedLayerTable(runDesc, building));
  } catch (...) {
    layers = SharedLayers(std::move(building));
    throw;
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
        ops::conv2d(
            layer, in0(), out(),
            f[kFieldResidual] >= 0 ? view(shapes, buffers, f[kFieldResidual]) : TensorView());
        break;
      case kOpDepthwiseConv2D:
        ops::depthwiseConv2d(
            layer, in0(), out(),
            f[kFieldResidual] >= 0 ? view(shapes, buffers, f[kFieldResidual]) : TensorView());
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
        ops::mul(layer, in0(), in1(), out(),
                 f[kFieldAddend] >= 0 ? view(shapes, buffers, f[kFieldAddend]) : TensorView());
        break;
      case kOpMean:
        ops::mean(in0(), out(), f[kFieldIn1] >= 0 ? in1() : TensorView());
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
