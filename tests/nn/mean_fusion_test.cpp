// Adds folded into the Mean that alone reads their sum: which Adds fold, that the
// memory plan keeps both operands for the Mean, and that the segmentation graphs lose
// every such Add.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nn/kernel_level.h"
#include "nn/mean_fusion.h"
#include "nn/memory_plan.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"
#include "tests/nn/test_model.h"

namespace {

// 5x7 pixels of 19 channels: no vector width divides the channels.
TensorShape image() {
  return {1, 5, 7, 19};
}
constexpr TensorShape kChannels = {1, 1, 1, 19};

// t0 -> Sigmoid -> t1; t0 + t1 -> t2; Relu(t0) -> t3 between the Add and its Mean;
// Mean(t2) -> t4; t3 scaled per channel by t4 -> t5. Once the Add is folded, t1 is
// read last by the Mean: were t3 given t1's storage, the Mean would read t3.
TestModel meanOfASum() {
  TestModel m;
  m.shapes = {image(), image(), image(), image(), kChannels, image()};
  m.ops = {record(kOpSigmoid, 0, -1, 1), record(kOpAdd, 0, 1, 2), record(kOpRelu, 0, -1, 3),
           record(kOpMean, 2, -1, 4), record(kOpMul, 3, 4, 5)};
  return m;
}

// Large and small magnitudes, so that t0 + t1 and the running sums round.
std::vector<float> inputFor(const TensorShape& s) {
  std::vector<float> v(elementCount(s));
  for (size_t k = 0; k < v.size(); ++k)
    v[k] = float(int(k * 37 % 23) - 11) * (k % 3 == 0 ? 1e5f : k % 3 == 1 ? 1e-3f : 0.7f);
  return v;
}

class MeanFusion : public testing::Test {
 protected:
  void TearDown() override { setKernelLevel(supportedKernelLevel()); }
};

TEST_F(MeanFusion, AFoldedAddGivesTheBytesOfTheSeparateLayersAtEveryLevel) {
  const TestModel m = meanOfASum();
  const ModelDesc desc = m.desc();
  for (int l = 0; l <= static_cast<int>(supportedKernelLevel()); ++l) {
    setKernelLevel(static_cast<KernelLevel>(l));
    NeuralNet planned, separate;
    planned.load(desc);
    separate.load(desc, TensorStorage::OnePerTensor);
    ASSERT_EQ(planned.layers.size(), 4u);
    EXPECT_EQ(planned.layers[2].op.field[kFieldCode], kOpMean);
    EXPECT_EQ(planned.layers[2].op.field[kFieldIn0], 0);
    EXPECT_EQ(planned.layers[2].op.field[kFieldIn1], 1);
    const std::vector<float> input = inputFor(m.shapes[0]);
    planned.buffers[0] = input;
    separate.buffers[0] = input;
    planned.run();
    separate.run();
    for (int32_t t : {4, 5})
      EXPECT_EQ(std::memcmp(planned.buffers[t].data(), separate.buffers[t].data(),
                            separate.buffers[t].size() * 4),
                0)
          << "tensor " << t << " at level " << kernelLevelName(static_cast<KernelLevel>(l));
  }
}

TEST(MeanFusionRecords, FoldsOnlyAnAddWhoseSumTheMeanAloneReads) {
  TestModel withActivation = meanOfASum();
  withActivation.ops[1].field[kFieldActivation] = kActRelu;
  TestModel readAgain = meanOfASum();
  readAgain.ops.push_back(record(kOpRelu, 2, -1, 6));
  readAgain.shapes.push_back(image());
  // The Add's operand is written again before the Mean would read it.
  TestModel operandRewritten = meanOfASum();
  operandRewritten.ops[2] = record(kOpRelu, 0, -1, 1);
  // A per-channel operand broadcasts in the Add; the Mean reads element for element.
  TestModel broadcast = meanOfASum();
  broadcast.shapes[1] = kChannels;
  broadcast.ops[0] = record(kOpMean, 0, -1, 1);
  // The Mean reads the sum before the Add writes it.
  TestModel meanFirst = meanOfASum();
  std::swap(meanFirst.ops[1], meanFirst.ops[3]);
  const struct {
    const char* what;
    TestModel model;
    std::vector<int32_t> keep;
    size_t records;
  } cases[] = {
      {"folded", meanOfASum(), {0, 5}, 4},
      {"the sum is kept", meanOfASum(), {0, 2, 5}, 5},
      {"the Add has an activation", withActivation, {0, 5}, 5},
      {"the sum is read besides the Mean", readAgain, {0, 5, 6}, 6},
      {"an operand is written again", operandRewritten, {0, 5}, 5},
      {"an operand broadcasts", broadcast, {0, 5}, 5},
      {"the Mean reads before the Add", meanFirst, {0, 5}, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fuseMeans(c.model.desc(), c.keep).size(), c.records) << c.what;
}

// Every Add of the segmentation graphs whose sum only a Mean reads is gone: three
// per graph, at 32x32, 64x64 and 128x128, and their Means read both operands.
TEST(MeanFusionRecords, TheSegmentationGraphsLoseEveryAddThatOnlyFeedsAMean) {
  const struct {
    const char* name;
    const ModelDesc* desc;
  } models[] = {{"square", &kSegmentationModel}, {"landscape", &kLandscapeSegmentationModel}};
  for (const auto& model : models) {
    NeuralNet net;
    net.load(*model.desc);
    std::vector<OpRecord> records;
    for (const Layer& layer : net.layers) records.push_back(layer.op);
    ModelDesc run = *model.desc;
    run.ops = records.data();
    run.opCount = int32_t(records.size());
    std::vector<int> reads(size_t(run.tensorCount)), meanReads(size_t(run.tensorCount));
    std::vector<int32_t> foldedSides;
    for (const OpRecord& op : records) {
      for (int32_t t : recordInputs(op).tensor)
        if (t >= 0) ++reads[size_t(t)];
      if (op.field[kFieldCode] != kOpMean) continue;
      ++meanReads[size_t(op.field[kFieldIn0])];
      if (op.field[kFieldIn1] >= 0) foldedSides.push_back(run.tensors[op.field[kFieldIn0]].w);
    }
    for (const OpRecord& op : records) {
      const int32_t sum = op.field[kFieldOut];
      EXPECT_FALSE(op.field[kFieldCode] == kOpAdd && reads[size_t(sum)] == 1 &&
                   meanReads[size_t(sum)] == 1)
          << model.name << ": the Add to tensor " << sum << " only feeds a Mean";
    }
    EXPECT_EQ(foldedSides, (std::vector<int32_t>{32, 64, 128})) << model.name;
  }
}

}  // namespace
