// halfToFloat, the loader's re-layout and defaults, and the executor's walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "nn/activation_fusion.h"
#include "nn/half_to_float.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"
#include "tests/nn/test_model.h"

namespace {

// memcpy reads the bit pattern without breaking aliasing rules; comparing bits rather than floats
// tells -0 from +0 and lets NaNs compare equal.
uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

TEST(HalfToFloat, DecodesEveryClassOfValue) {
  const struct {
    uint16_t half;
    uint32_t floatBits;
  } cases[] = {
      {0x0000, 0x00000000},
      {0x8000, 0x80000000},  // zeros keep their sign
      {0x0001, bitsOf(5.9604645e-08f)},
      {0x03FF, bitsOf(1023.0f * 5.9604645e-08f)},  // subnormals
      {0x3C00, bitsOf(1.0f)},
      {0x7BFF, bitsOf(65504.0f)},
      {0xC000, bitsOf(-2.0f)},
      {0x7C00, 0x7F800000},
      {0xFC00, 0xFF800000},  // infinities
      {0x7E01, 0x7FC00000},
      {0xFE01, 0xFFC00000},  // NaNs lose their payload
  };
  for (const auto& c : cases)
    EXPECT_EQ(bitsOf(halfToFloat(c.half)), c.floatBits) << std::hex << c.half;
}

TEST(HalfToFloat, MatchesTheHardwareWideningForAllFiniteValues) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    // An exponent of all ones means infinity or NaN, covered by the test above; the other 63488
    // codes are compared here.
    if ((h & 0x7C00) == 0x7C00) continue;
    const int e = (h >> 10) & 0x1f, m = h & 0x3ff;
    // The value is rebuilt in double: subnormals are m * 2^-24, normals (m + 1024) * 2^(e - 25);
    // e.g. 0x3C00 has e = 15, m = 0, giving 1024 * 2^-10 = 1. Every half is exact in float, so the
    // cast adds no rounding.
    const double expected =
        (h & 0x8000 ? -1.0 : 1.0) *
        (e == 0 ? m * std::ldexp(1.0, -24) : (m + 1024) * std::ldexp(1.0, e - 25));
    // Floats compare equal for -0 and +0, so the sign of zero rests on the first test.
    ASSERT_EQ(halfToFloat(static_cast<uint16_t>(h)), static_cast<float>(expected)) << std::hex << h;
  }
}

// in (1x1x1x2) -> Conv2D 1x1 -> (1x1x1x3), weights w0..w5 stored [o][i].
TestModel conv1x1Model(int32_t biasOffset) {
  // Nine halves follow: six weights, then the three values that bias offset 6 points at; with
  // offset -1 they are ignored and there is no bias.
  TestModel m;
  m.shapes = {{1, 1, 1, 2}, {1, 1, 1, 3}};
  m.ops = {record(kOpConv2D, 0, -1, 1, 1, 1, 0, 0, 0, biasOffset, 1, 1)};
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 0.5f, -0.5f, 8.0f})
    m.weights.push_back(halfOf(v));
  return m;
}

TEST(Loader, ReLaysConvolutionWeightsWithOutputChannelsContiguous) {
  const TestModel m = conv1x1Model(6);
  NeuralNet net;
  EXPECT_TRUE(net.load(m.desc()));
  // Stored [o][i] as 1 2 | 3 4 | 5 6, the loader writes [i][o]: input 0's weights for outputs 0..2
  // (1, 3, 5), then input 1's (2, 4, 6).
  EXPECT_EQ(net.layers[0].weights, (std::vector<float>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(net.layers[0].bias, (std::vector<float>{0.5f, -0.5f, 8.0f}));
}

TEST(Loader, MissingBiasGivesZerosAndExactlyTheUnbiasedSums) {
  const TestModel m = conv1x1Model(-1);
  NeuralNet net;
  net.load(m.desc());
  EXPECT_EQ(net.layers[0].bias, (std::vector<float>{0, 0, 0}));
  net.buffers[0] = {10.0f, 100.0f};
  net.run();
  // With no bias, input {10, 100} gives 1*10 + 2*100 = 210, 3*10 + 4*100 = 430 and 5*10 + 6*100 =
  // 650, all exact in float, so any added bias would show.
  EXPECT_EQ(net.buffers[1], (std::vector<float>{210.0f, 430.0f, 650.0f}));
}

TEST(Loader, DepthwiseAndTransposedWeightsKeepTheirStoredOrder) {
  TestModel m;
  m.shapes = {{1, 2, 2, 2}, {1, 2, 2, 2}, {1, 4, 4, 1}};
  m.ops = {record(kOpDepthwiseConv2D, 0, -1, 1, 1, 1, 0, 0, 0, 2, 1, 1),
           record(kOpTransposeConv2D, 1, -1, 2, 2, 2, 1, 0, 4, -1, 2, 2)};
  for (int v = 1; v <= 12; ++v) m.weights.push_back(halfOf(float(v)));
  NeuralNet net;
  net.load(m.desc());
  // The depthwise weights and bias are table entries 0..1 and 2..3; the transposed layer's eight
  // weights start at entry 4 and, with no bias offset, it gets one zero per output channel.
  EXPECT_EQ(net.layers[0].weights, (std::vector<float>{1, 2}));
  EXPECT_EQ(net.layers[0].bias, (std::vector<float>{3, 4}));
  EXPECT_EQ(net.layers[1].weights, (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(net.layers[1].bias, (std::vector<float>{0}));
}

TEST(Loader, ANegativeWeightCountThrowsAndKeepsTheEarlierLayers) {
  TestModel m;
  m.shapes = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  // 46341 * 46341 wraps to a negative 32-bit count.
  m.ops = {record(kOpRelu, 0, -1, 1), record(kOpConv2D, 1, -1, 2, 1, 1, 0, 0, 0, -1, 46341, 46341)};
  NeuralNet net;
  EXPECT_THROW(net.load(m.desc()), std::exception);
  // Layers are built in order, so the Relu loaded before the failing convolution is still in
  // layers after the throw.
  EXPECT_EQ(net.layers.size(), 1u);
}

TEST(Loader, OneOutputModelReportsItsFirstOutputTwice) {
  const TestModel m = conv1x1Model(6);
  NeuralNet net;
  net.load(m.desc());
  EXPECT_EQ(net.outputTensor, 1);
  // With one output the second index repeats the first, so code reading both outputs still gets a
  // valid tensor.
  EXPECT_EQ(net.secondOutputTensor, 1);
  NeuralNet face;
  face.load(kFaceDetectionModel);
  // The face model's two outputs are distinct tensors, the second at the lower index.
  EXPECT_EQ(face.outputTensor, 90);
  EXPECT_EQ(face.secondOutputTensor, 89);
}

TEST(Loader, OtherCodesLoadWithoutWeightsWhateverTheirFields) {
  TestModel m;
  m.shapes = {{1, 1, 1, 2}, {1, 1, 1, 2}};
  // The Relu's weight and bias fields are filled and a weight exists, yet a code without weights
  // ignores them.
  m.ops = {record(kOpRelu, 0, -1, 1, 0, 0, 0, 0, 0, 0, 1, 1)};
  m.weights = {halfOf(1.0f)};
  NeuralNet net;
  net.load(m.desc());
  EXPECT_TRUE(net.layers[0].weights.empty());
  EXPECT_TRUE(net.layers[0].bias.empty());
}

// Codes above Relu6 are the loader's own (a folded HardSwish); in a file they mean none.
TEST(Loader, AFilesActivationCodesOtherThanReluAndRelu6MeanNone) {
  for (TensorStorage storage : {TensorStorage::Planned, TensorStorage::OnePerTensor}) {
    TestModel m = conv1x1Model(-1);
    // The record's fields are reachable through field[], so the test can plant a code the loader
    // otherwise sets only itself.
    m.ops[0].field[kFieldActivation] = kActHardSwish;
    NeuralNet net;
    net.load(m.desc(), storage);
    net.buffers[0] = {-10.0f, 1.0f};
    net.run();
    // Input {-10, 1} gives -10 + 2 = -8, -30 + 4 = -26 and -50 + 6 = -44; Relu or HardSwish would
    // have turned these into zero, so no activation was applied, under both storage modes.
    EXPECT_EQ(net.buffers[1], (std::vector<float>{-8.0f, -26.0f, -44.0f}));
  }
}

TEST(Loader, EmptyUntilLoadedAndReloadingGivesAFreshNetwork) {
  NeuralNet net;
  EXPECT_FALSE(net.isLoaded());
  net.run();  // an empty network runs nothing
  net.load(kLandscapeSegmentationModel);
  EXPECT_TRUE(net.isLoaded());
  // Filling the input and running leaves non-zero values in the tensors, which the reload must
  // clear.
  std::fill(net.buffers[0].begin(), net.buffers[0].end(), 0.25f);
  net.run();
  net.load(kLandscapeSegmentationModel);
  NeuralNet fresh;
  fresh.load(kLandscapeSegmentationModel);
  ASSERT_EQ(net.buffers.size(), fresh.buffers.size());
  for (size_t t = 0; t < net.buffers.size(); ++t) {
    EXPECT_EQ(net.buffers[t], fresh.buffers[t]) << "tensor " << t;
    // After a reload every tensor is zero again, as in a freshly loaded net.
    EXPECT_TRUE(std::all_of(net.buffers[t].begin(), net.buffers[t].end(),
                            [](float v) { return v == 0.0f; }));
  }
  ASSERT_EQ(net.layers.size(), fresh.layers.size());
  for (size_t k = 0; k < net.layers.size(); ++k) {
    // The op records are compared as raw bytes, so every field, including any the loader rewrote,
    // must match.
    EXPECT_EQ(std::memcmp(&net.layers[k].op, &fresh.layers[k].op, sizeof(OpRecord)), 0);
    EXPECT_EQ(net.layers[k].weights, fresh.layers[k].weights);
    EXPECT_EQ(net.layers[k].bias, fresh.layers[k].bias);
  }
}

// Loading again replaces the net; a load that fails leaves no net, never the
// old layers over buffers that are gone.
TEST(Loader, AReloadThatFailsLeavesTheNetUnloaded) {
  NeuralNet net;
  net.load(conv1x1Model(6).desc());
  ASSERT_TRUE(net.isLoaded());
  TestModel huge;  // 2^47 bytes a tensor: more than any address space
  huge.shapes.assign(2, TensorShape{1, 32768, 32768, 32768});
  huge.ops = {record(kOpRelu, 0, -1, 1)};
  EXPECT_THROW(net.load(huge.desc()), std::bad_alloc);
  // The old layers must go with the old buffers, so a later run() cannot use layers whose tensors
  // are gone.
  ASSERT_FALSE(net.isLoaded());
  EXPECT_TRUE(net.buffers.empty());
  EXPECT_EQ(net.arenaFloats(), 0u);
  net.run();  // runs nothing
}

// Relu chain 0 -> 1 -> 2 -> 3 -> 4 -> 5 of 1x1x1x2 tensors, plus `extra`.
TestModel reluChain(std::vector<OpRecord> extra = {}) {
  TestModel m;
  // Seven tensors but only six in the chain; tensor 6 is left for the extra records to use.
  m.shapes.assign(7, TensorShape{1, 1, 1, 2});
  for (int32_t t = 0; t < 5; ++t) m.ops.push_back(record(kOpRelu, t, -1, t + 1));
  m.ops.insert(m.ops.end(), extra.begin(), extra.end());
  m.firstOutput = 5;
  return m;
}

// Two tensors share storage when their buffers begin at the same address.
bool shareStorage(const NeuralNet& net, int32_t a, int32_t b) {
  return net.buffers[a].data() == net.buffers[b].data();
}

TEST(MemoryPlan, ReusesOnlyWhatNoLaterLayerReads) {
  const TestModel chain = reluChain();
  NeuralNet net;
  net.load(chain.desc());
  // Tensor 1 is last read by the second Relu, so tensor 3 or 4 may take its storage, as may 4 that
  // of 2; any one such reuse passes, since the planner's choice is not fixed.
  EXPECT_TRUE(shareStorage(net, 1, 3) || shareStorage(net, 1, 4) || shareStorage(net, 2, 4));
  EXPECT_FALSE(shareStorage(net, 1, 2));  // a layer's input and output never meet
  for (int32_t t = 1; t < 6; ++t) {
    EXPECT_FALSE(shareStorage(net, 0, t)) << "the input is never reused, tensor " << t;
    if (t < 5) {
      EXPECT_FALSE(shareStorage(net, 5, t)) << "the output is never reused, tensor " << t;
    }
  }
  net.buffers[0] = {-1.0f, 2.0f};
  net.run();
  EXPECT_EQ(net.buffers[5], (std::vector<float>{0.0f, 2.0f}));
  // The run must leave the input as written even while other tensors reuse storage.
  EXPECT_EQ(net.buffers[0], (std::vector<float>{-1.0f, 2.0f}));

  NeuralNet separate;
  separate.load(chain.desc(), TensorStorage::OnePerTensor);
  for (int32_t t = 1; t < 7; ++t) EXPECT_FALSE(shareStorage(separate, 0, t));
  // Without sharing the arena needs more floats than the planned one.
  EXPECT_GT(separate.arenaFloats(), net.arenaFloats());
}

// Each case adds one record after which a tensor is not simply written once before it is read;
// that tensor must share storage with no other.
TEST(MemoryPlan, TensorsARunMightNotWhollyOverwriteKeepStorageOfTheirOwn) {
  const struct {
    const char* what;
    OpRecord extra;
    int32_t tensor;
  } cases[] = {
      {"written by an unknown code", record(17, 4, -1, 6), 6},
      {"read before it is written", record(kOpRelu, 6, -1, 1), 6},
      {"written twice", record(kOpRelu, 4, -1, 2), 2},
  };
  for (const auto& c : cases) {
    const TestModel m = reluChain({c.extra});
    NeuralNet net;
    net.load(m.desc());
    for (int32_t t = 0; t < 7; ++t)
      if (t != c.tensor) {
        EXPECT_FALSE(shareStorage(net, c.tensor, t)) << c.what << ", tensor " << t;
      }
  }
}

// conv (t0 -> t1), then `next`, then whatever `more` adds; tensors t0..t3 of 3 channels
// after a 2-channel input.
TestModel convThen(OpRecord next, std::vector<OpRecord> more = {}, int32_t convActivation = 0) {
  // Starts from the biased 2-in, 3-out convolution and widens the shapes to four so the following
  // ops have 3-channel tensors t1..t3 to use.
  TestModel m = conv1x1Model(6);
  m.shapes = {{1, 1, 1, 2}, {1, 1, 1, 3}, {1, 1, 1, 3}, {1, 1, 1, 3}};
  m.ops[0].field[kFieldActivation] = convActivation;
  m.ops.push_back(next);
  for (const OpRecord& op : more) m.ops.push_back(op);
  return m;
}

TEST(ActivationFusion, FoldsOnlyAnActivationThatAloneReadsTheConvolution) {
  const struct {
    const char* what;
    TestModel model;
    int32_t activation;  // the convolution's after folding; -1: nothing folded
  } cases[] = {
      {"relu", convThen(record(kOpRelu, 1, -1, 2), {record(kOpRelu, 2, -1, 3)}), kActRelu},
      {"relu6", convThen(record(kOpRelu6, 1, -1, 2), {record(kOpRelu, 2, -1, 3)}), kActRelu6},
      {"hardswish", convThen(record(kOpHardSwish, 1, -1, 2), {record(kOpRelu, 2, -1, 3)}),
       kActHardSwish},
      {"read again later", convThen(record(kOpRelu, 1, -1, 2), {record(kOpAdd, 1, 2, 3)}), -1},
      {"an output", convThen(record(kOpRelu, 1, -1, 3)), -1},
      {"activation of its own", convThen(record(kOpRelu6, 1, -1, 2), {}, kActRelu), -1},
      {"other input", convThen(record(kOpRelu, 0, -1, 2), {record(kOpRelu, 1, -1, 3)}), -1},
  };
  for (const auto& c : cases) {
    TestModel m = c.model;
    // Making tensor 1 the model's output means its values must be kept, so the activation reading
    // it cannot be folded away.
    if (std::string(c.what) == "an output") m.firstOutput = 1;
    const ModelDesc desc = m.desc();
    // The second argument lists tensors whose contents must be kept: the input and the model's
    // output.
    const std::vector<OpRecord> fused = fuseActivations(desc, {0, desc.firstOutput});
    // When nothing is folded the records must come back byte for byte unchanged.
    if (c.activation < 0) {
      ASSERT_EQ(fused.size(), m.ops.size()) << c.what;
      EXPECT_EQ(std::memcmp(fused.data(), m.ops.data(), fused.size() * sizeof(OpRecord)), 0)
          << c.what;
      continue;
    }
    ASSERT_EQ(fused.size(), m.ops.size() - 1) << c.what;
    // Folding drops the activation record and makes the convolution write the activation's output,
    // tensor 2, with that activation applied.
    EXPECT_EQ(fused[0].field[kFieldOut], 2) << c.what;
    EXPECT_EQ(fused[0].field[kFieldActivation], c.activation) << c.what;

    // Run: the same bytes as every layer apart, and the folded tensor has no storage.
    NeuralNet planned, separate;
    planned.load(desc);
    separate.load(desc, TensorStorage::OnePerTensor);
    EXPECT_EQ(planned.layers.size(), fused.size()) << c.what;
    // The folded-away tensor 1 is never written, so planned storage gives it no buffer.
    EXPECT_TRUE(planned.buffers[1].empty()) << c.what;
    planned.buffers[0] = {-1.0f, 0.75f};
    separate.buffers[0] = {-1.0f, 0.75f};
    planned.run();
    separate.run();
    // With input {-1, 0.75} the convolution gives 1.0, -0.5 and 7.5 before activation, so Relu6
    // clips the last to 6 and Relu zeroes the middle; both nets must agree on tensor 3.
    EXPECT_EQ(planned.buffers[3], separate.buffers[3]) << c.what;
  }
}

// TransposeConv2D 2x2 stride 2 (t0 2x2x2 -> t1 4x4x1), then `next` and `more`.
TestModel transposeThen(OpRecord next, std::vector<OpRecord> more = {}) {
  TestModel m;
  m.shapes = {{1, 2, 2, 2}, {1, 4, 4, 1}, {1, 4, 4, 1}, {1, 4, 4, 1}};
  // Eight weights, then a bias of 0.5 at entry 8, the last value pushed.
  m.ops = {record(kOpTransposeConv2D, 0, -1, 1, 2, 2, 1, kActNone, 0, 8, 2, 2), next};
  for (const OpRecord& op : more) m.ops.push_back(op);
  for (float v : {1.0f, -2.0f, 0.5f, 3.0f, -1.5f, 2.0f, -4.0f, 0.25f, 0.5f})
    m.weights.push_back(halfOf(v));
  return m;
}

TEST(ActivationFusion, FoldsASigmoidThatAloneReadsATransposedConvolution) {
  const struct {
    const char* what;
    TestModel model;
    bool folded;
  } cases[] = {
      {"sigmoid", transposeThen(record(kOpSigmoid, 1, -1, 2), {record(kOpRelu, 2, -1, 3)}), true},
      {"read again later", transposeThen(record(kOpSigmoid, 1, -1, 2), {record(kOpAdd, 1, 2, 3)}),
       false},
      {"an output", transposeThen(record(kOpSigmoid, 1, -1, 3)), false},
      {"relu", transposeThen(record(kOpRelu, 1, -1, 2), {record(kOpRelu, 2, -1, 3)}), false},
  };
  for (const auto& c : cases) {
    TestModel m = c.model;
    if (std::string(c.what) == "an output") m.firstOutput = 1;
    const ModelDesc desc = m.desc();
    const std::vector<OpRecord> fused = fuseActivations(desc, {0, desc.firstOutput});
    ASSERT_EQ(fused.size(), m.ops.size() - (c.folded ? 1 : 0)) << c.what;
    // Only a Sigmoid after the transposed convolution is folded; a Relu stays a layer of its own
    // and the convolution keeps kActNone.
    EXPECT_EQ(fused[0].field[kFieldActivation], c.folded ? kActSigmoid : kActNone) << c.what;
    EXPECT_EQ(fused[0].field[kFieldOut], c.folded ? 2 : 1) << c.what;

    NeuralNet planned, separate;
    planned.load(desc);
    separate.load(desc, TensorStorage::OnePerTensor);
    // Tensor 1 loses its buffer only when the sigmoid was folded into the transposed convolution.
    EXPECT_EQ(planned.buffers[1].empty(), c.folded) << c.what;
    const std::vector<float> input = {-1.0f, 0.75f, 2.5f, -0.5f, 0.0f, 3.0f, -2.0f, 1.25f};
    planned.buffers[0] = input;
    separate.buffers[0] = input;
    planned.run();
    separate.run();
    const int32_t last = desc.firstOutput;
    // memcmp over the last output's floats: folding the sigmoid must not change a single bit.
    EXPECT_EQ(std::memcmp(planned.buffers[last].data(), separate.buffers[last].data(),
                          separate.buffers[last].size() * 4),
              0)
        << c.what;
  }
}

TEST(ActivationFusion, TheSegmentationHeadsSigmoidIsFoldedIntoItsTransposedConvolution) {
  for (const ModelDesc* model : {&kSegmentationModel, &kLandscapeSegmentationModel}) {
    NeuralNet planned, separate;
    planned.load(*model);
    separate.load(*model, TensorStorage::OnePerTensor);
    // In both segmentation models the planned net's last layer is the transposed convolution
    // writing the output with the sigmoid applied, while the net with one buffer per tensor keeps
    // Sigmoid as its own last layer.
    const OpRecord& head = planned.layers[planned.layers.size() - 1].op;
    EXPECT_EQ(head.field[kFieldCode], kOpTransposeConv2D);
    EXPECT_EQ(head.field[kFieldActivation], kActSigmoid);
    EXPECT_EQ(head.field[kFieldOut], planned.outputTensor);
    EXPECT_EQ(separate.layers[separate.layers.size() - 1].op.field[kFieldCode], kOpSigmoid);
  }
}

// A file's TransposeConv2D has no activation: whatever its field holds is none.
TEST(Loader, AFilesTransposedConvolutionTakesNoActivation) {
  TestModel m = transposeThen(record(kOpRelu, 1, -1, 2));
  // kActSigmoid is a code the fusion sets itself; coming from a file it must be ignored.
  m.ops[0].field[kFieldActivation] = kActSigmoid;
  m.firstOutput = 1;
  NeuralNet net;
  // Tensor 1 is the model output, so nothing is folded into it and it holds the transposed
  // convolution's own result.
  net.load(m.desc(), TensorStorage::OnePerTensor);
  net.buffers[0] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  net.run();
  EXPECT_EQ(net.buffers[1][0], 1.0f + 0.5f);  // w0 * 1 + the bias, no sigmoid
}

TEST(SharedWeights, NetsOfOneModelShareOneDecodedTableEvenWhenLoadedAtOnce) {
  NeuralNet a, b;
  // Both loads race to build the decoded weights of the same model; the cache must hand both the
  // same table.
  std::thread first([&] { a.load(kLandscapeSegmentationModel); });
  std::thread second([&] { b.load(kLandscapeSegmentationModel); });
  first.join();
  second.join();
  ASSERT_NE(a.layers.table(), nullptr);
  EXPECT_EQ(a.layers.table(), b.layers.table());
  EXPECT_EQ(a.layers[0].weights.data(), b.layers[0].weights.data());
  // Weights are shared, but each net owns its tensor buffers.
  EXPECT_NE(a.buffers[a.inputTensor].data(), b.buffers[b.inputTensor].data());
  NeuralNet other;
  other.load(kSegmentationModel);
  // A different model gets a table of its own.
  EXPECT_NE(other.layers.table(), a.layers.table());

  // Told apart by content: two live test models, differing only in one bias offset.
  const TestModel biased = conv1x1Model(6), unbiased = conv1x1Model(-1);
  NeuralNet c, d, e;
  c.load(biased.desc());
  d.load(unbiased.desc());
  // e is loaded from the same TestModel as c, so their contents match and the table is reused.
  e.load(biased.desc());
  EXPECT_NE(c.layers.table(), d.layers.table());
  EXPECT_EQ(c.layers.table(), e.layers.table());
  // The unbiased net's table, built separately, holds zero bias.
  EXPECT_EQ(d.layers[0].bias, (std::vector<float>{0, 0, 0}));
}

// A host may exit with a worker still loading networks: the process-wide
// table cache must still be there while static objects are destroyed.
TEST(SharedWeightsDeathTest, AnExitWhileAnotherThreadLoadsNetsEndsCleanly) {
  // The default style forks without running the program again, which also
  // works under a user-mode emulator that cannot exec the test program itself.
  const TestModel model = conv1x1Model(6);
  // Ten rounds because the timing of exit against a load in progress varies from run to run; the
  // empty pattern accepts any stderr, so only a clean exit with code 0 passes, not a crash or
  // abort.
  for (int round = 0; round < 10; ++round)
    EXPECT_EXIT(
        {
          // Registered before the cache exists, so it runs after the cache
          // would be destroyed: the host's own exit work, which takes time.
          std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
          std::atomic<bool> loading{false};
          std::thread([&] {
            // The thread loads nets without end, so the process exits with a load likely in
            // progress.
            for (;;) {
              NeuralNet net;
              net.load(model.desc());
              // Set after the first full load, so the cache exists before exit starts.
              loading = true;
            }
          }).detach();
          while (!loading) std::this_thread::yield();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "round " << round;
}

TEST(Executor, RunsASingleRelu) {
  TestModel m;
  m.shapes = {{1, 1, 1, 2}, {1, 1, 1, 2}};
  m.ops = {record(kOpRelu, 0, -1, 1)};
  NeuralNet net;
  net.load(m.desc());
  net.buffers[0] = {-1.0f, 2.0f};
  net.run();
  EXPECT_EQ(net.buffers[1], (std::vector<float>{0.0f, 2.0f}));
}

TEST(Executor, UnknownCodesDoNothingAndTheNextLayerStillRuns) {
  // Each of these codes names no operation, a negative one included.
  for (int32_t code : {0, 17, 1000, -5}) {
    TestModel m;
    m.shapes = {{1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}};
    m.ops = {record(kOpRelu, 0, -1, 1), record(code, 1, -1, 2, 1, 1, 0, 0, 0, 0, 1, 1),
             record(kOpRelu6, 1, -1, 3)};
    NeuralNet net;
    net.load(m.desc());
    net.buffers[0] = {-1.0f, 7.0f};
    net.run();
    // Tensor 2 stays zero, as every buffer starts after a load, so the unknown layer wrote
    // nothing.
    EXPECT_EQ(net.buffers[2], (std::vector<float>{0.0f, 0.0f})) << "code " << code;
    // The Relu6 still runs, reading tensor 1 = {0, 7} from the first Relu and clipping it to {0,
    // 6}.
    EXPECT_EQ(net.buffers[3], (std::vector<float>{0.0f, 6.0f})) << "code " << code;
  }
}

}  // namespace
