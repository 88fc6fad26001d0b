// Adds folded into the Conv2D or Mul that makes one operand: which Adds fold, and a
// folded network gives the bytes of the layers run one by one, at every kernel level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nn/add_fusion.h"
#include "nn/kernel_level.h"
#include "nn/memory_plan.h"
#include "nn/neural_net.h"
#include "tests/nn/test_model.h"

namespace {

constexpr uint16_t kMinusZero = 0x8000;

// 5x7 pixels: runs of whole vector tiles, single pixels, and a last pixel whose
// residual ends the buffer.
constexpr int32_t kH = 5, kW = 7;

// Appends a 1x1 convolution's weights ([o][i], small halves) and bias. Output channel
// `zeroChannel` has -0 weights and bias: its sums are -0, which only an executed Add
// of +0 turns into +0.
OpRecord conv1x1(TestModel& m, int32_t in, int32_t out, int32_t cin, int32_t cout,
                 int32_t zeroChannel = -1) {
  const int32_t weightOffset = int32_t(m.weights.size());
  for (int32_t o = 0; o < cout; ++o)
    for (int32_t i = 0; i < cin; ++i)
      m.weights.push_back(o == zeroChannel ? kMinusZero
                                           : halfOf(float((o * 7 + i * 3) % 9 - 4) / 4));
  for (int32_t o = 0; o < cout; ++o)
    m.weights.push_back(o == zeroChannel ? kMinusZero : halfOf(float(o % 5 - 2) / 2));
  return record(kOpConv2D, in, -1, out, 1, 1, 0, kActNone, weightOffset, weightOffset + cin * cout,
                1, 1);
}

TensorShape image(int32_t c) {
  return {1, kH, kW, c};
}

// Input t0 (13 channels) -> Conv2D -> t1 (20 channels); t0 padded to 20 channels -> t2;
// t1 + t2 -> t3, then `more`. Residual channels stop inside a vector at every width.
TestModel paddedResidual(std::vector<OpRecord> more = {}, std::vector<TensorShape> extra = {}) {
  TestModel m;
  m.shapes = {image(13), image(20), image(20), image(20)};
  m.ops = {conv1x1(m, 0, 1, 13, 20, 19), record(kOpPad, 0, -1, 2, 0, 0, 0, 0, 0, 7),
           record(kOpAdd, 2, 1, 3)};
  m.ops.insert(m.ops.end(), more.begin(), more.end());
  m.shapes.insert(m.shapes.end(), extra.begin(), extra.end());
  return m;
}

// Input t0 (20 channels) -> DepthwiseConv2D 3x3 with Relu6 -> t1; t0 + t1 -> t2: the
// activation before the sum.
TestModel activatedDepthwiseResidual() {
  TestModel m;
  m.shapes = {image(20), image(20), image(20)};
  const int32_t weightOffset = int32_t(m.weights.size());
  for (int32_t k = 0; k < 9 * 20; ++k) m.weights.push_back(halfOf(float(k * 5 % 11 - 5) / 2));
  for (int32_t c = 0; c < 20; ++c) m.weights.push_back(halfOf(float(c % 3) - 1));
  m.ops = {record(kOpDepthwiseConv2D, 0, -1, 1, 1, 1, kPaddingSame, kActRelu6, weightOffset,
                  weightOffset + 9 * 20, 3, 3),
           record(kOpAdd, 0, 1, 2)};
  return m;
}

// Input t0 (20 channels) -> Conv2D -> t1; t1 + t0 -> t2; t0 scaled per channel by t3
// (a Relu of t0's first pixel, as a squeeze branch makes) -> t4; t4 + t2 -> t5.
TestModel convAndMulResiduals() {
  TestModel m;
  m.shapes = {image(20), image(20), image(20), {1, 1, 1, 20}, image(20), image(20)};
  m.ops = {conv1x1(m, 0, 1, 20, 20, 3), record(kOpAdd, 1, 0, 2), record(kOpRelu, 0, -1, 3),
           record(kOpMul, 0, 3, 4), record(kOpAdd, 4, 2, 5)};
  return m;
}

std::vector<float> inputFor(const TensorShape& s) {
  std::vector<float> v(elementCount(s));
  // Not negative, so that a channel of -0 weights sums to -0.
  for (size_t k = 0; k < v.size(); ++k) v[k] = float(k * 37 % 23) / 8;
  return v;
}

class AddFusion : public testing::Test {
 protected:
  void TearDown() override { setKernelLevel(supportedKernelLevel()); }

  // The folded net's layer count, after checking its outputs against the layers run
  // one by one at every level.
  static size_t runBoth(const TestModel& m, int32_t output) {
    const ModelDesc desc = m.desc();
    size_t layers = 0;
    for (int l = 0; l <= static_cast<int>(supportedKernelLevel()); ++l) {
      setKernelLevel(static_cast<KernelLevel>(l));
      NeuralNet planned, separate;
      planned.load(desc);
      separate.load(desc, TensorStorage::OnePerTensor);
      const std::vector<float> input = inputFor(m.shapes[0]);
      planned.buffers[0] = input;
      separate.buffers[0] = input;
      planned.run();
      separate.run();
      const TensorBuffer &a = planned.buffers[output], &b = separate.buffers[output];
      EXPECT_EQ(a.size(), b.size());
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0)
          << "level " << kernelLevelName(static_cast<KernelLevel>(l));
      layers = planned.layers.size();
    }
    return layers;
  }
};

TEST_F(AddFusion, FoldedAddsGiveTheBytesOfTheSeparateLayersAtEveryLevel) {
  const struct {
    const char* what;
    TestModel model;
    size_t layers;  // after folding
  } cases[] = {
      {"conv, padded residual", paddedResidual(), 1},
      {"conv, padded residual, relu", paddedResidual({record(kOpRelu, 3, -1, 4)}, {image(20)}), 1},
      {"conv and mul, each given the other Add's operand", convAndMulResiduals(), 3},
      {"depthwise with its own activation", activatedDepthwiseResidual(), 1},
  };
  for (const auto& c : cases) {
    TestModel m = c.model;
    m.firstOutput = int32_t(m.shapes.size()) - 1;
    EXPECT_EQ(runBoth(m, m.firstOutput), c.layers) << c.what;
  }
}

TEST_F(AddFusion, AFoldedSumOfMinusZeroAndAPaddedZeroIsPlusZero) {
  TestModel m = paddedResidual();
  m.firstOutput = 3;
  NeuralNet folded, separate;
  folded.load(m.desc());
  separate.load(m.desc(), TensorStorage::OnePerTensor);
  ASSERT_EQ(folded.layers.size(), 1u);
  folded.buffers[0] = inputFor(m.shapes[0]);
  separate.buffers[0] = inputFor(m.shapes[0]);
  folded.run();
  separate.run();
  for (size_t p = 0; p < size_t(kH * kW); ++p) {
    uint32_t sum, conv;
    std::memcpy(&conv, &separate.buffers[1][p * 20 + 19], 4);
    std::memcpy(&sum, &folded.buffers[3][p * 20 + 19], 4);
    ASSERT_EQ(conv, 0x80000000u) << "pixel " << p;
    ASSERT_EQ(sum, 0u) << "pixel " << p;
  }
}

// Records after folding: which Adds stay.
TEST(AddFusionRecords, FoldsOnlyWhereTheOperandIsMadeForTheAddAlone) {
  const struct {
    const char* what;
    TestModel model;
    std::vector<int32_t> keep;
    size_t records;
  } cases[] = {
      {"folded with its pad", paddedResidual(), {0, 3}, 1},
      {"the convolution's output is kept", paddedResidual(), {0, 1, 3}, 3},
      // Its Pad then runs after the convolution, too late to be the residual.
      {"the pad's output is kept", paddedResidual(), {0, 2, 3}, 3},
      {"the convolution's output is read again",
       paddedResidual({record(kOpRelu, 1, -1, 4)}, {image(20)}),
       {0, 3, 4},
       4},
  };
  for (const auto& c : cases) {
    const ModelDesc desc = c.model.desc();
    const std::vector<OpRecord> fused = fuseAdds(desc, c.keep);
    EXPECT_EQ(fused.size(), c.records) << c.what;
  }

  // A convolution's own activation comes before the sum, the Add's after it: a folded
  // record holds one of the two.
  TestModel activated = paddedResidual();
  activated.ops[0].field[kFieldActivation] = kActRelu;
  const std::vector<OpRecord> folded = fuseAdds(activated.desc(), {0, 3});
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].field[kFieldActivation], kActRelu | kActBeforeResidual);
  activated.ops[2].field[kFieldActivation] = kActRelu6;
  EXPECT_EQ(fuseAdds(activated.desc(), {0, 3}).size(), 3u);

  const std::vector<TensorShape> images(5, image(20));
  // The residual is written after the convolution ran: folding would read it too early.
  TestModel late;
  late.shapes = images;
  late.ops = {conv1x1(late, 0, 1, 20, 20), record(kOpRelu, 0, -1, 2), record(kOpAdd, 1, 2, 3)};
  EXPECT_EQ(fuseAdds(late.desc(), {0, 3}).size(), 3u);

  // The sum is read before the Add writes it: writing it earlier would change that read.
  TestModel early;
  early.shapes = images;
  early.ops = {record(kOpRelu, 0, -1, 2), conv1x1(early, 0, 1, 20, 20), record(kOpRelu, 3, -1, 4),
               record(kOpAdd, 1, 2, 3)};
  EXPECT_EQ(fuseAdds(early.desc(), {0, 4}).size(), 4u);

  // A broadcast operand is no addend.
  TestModel broadcast;
  broadcast.shapes = {image(4), {1, 1, 1, 4}, image(4), image(4)};
  broadcast.ops = {record(kOpRelu, 0, -1, 1), record(kOpMul, 0, 1, 2), record(kOpAdd, 2, 1, 3)};
  EXPECT_EQ(fuseAdds(broadcast.desc(), {0, 3}).size(), 3u);
}

}  // namespace
