// Whole models: the vectorised paths give the bytes of the plain loops in every
// tensor, and running the same input twice gives the same bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "nn/kernel_level.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"
#include "tests/nn/reference_files.h"

namespace {

struct ModelInput {
  const char* name;
  const ModelDesc* desc;
  const char* input;  // reference input tensor
};

const ModelInput kModels[] = {
    {"square", &kSegmentationModel, "hopper.square.input.f32"},
    {"landscape", &kLandscapeSegmentationModel, "sofa.landscape.input.f32"},
    {"face", &kFaceDetectionModel, "hopper.face.input.f32"},
};

// Copies every tensor's current contents, so later runs of the same net cannot change what was
// captured.
std::vector<std::vector<float>> everyTensor(const NeuralNet& net) {
  std::vector<std::vector<float>> all;
  for (const TensorBuffer& b : net.buffers) all.push_back(b.toVector());
  return all;
}

class WholeModel : public testing::TestWithParam<ModelInput> {
 protected:
  // The kernel level is process-wide, so each test restores the best supported level for the tests
  // that follow.
  void TearDown() override { setKernelLevel(supportedKernelLevel()); }

  std::vector<std::vector<float>> runAt(KernelLevel level) {
    setKernelLevel(level);
    NeuralNet net;
    // One buffer per tensor keeps every intermediate tensor after the run; with shared storage
    // later layers would overwrite earlier ones and they could not be compared.
    net.load(*GetParam().desc, TensorStorage::OnePerTensor);
    const std::vector<float> input = readFloats(referencePath(GetParam().input));
    // EXPECT rather than ASSERT because the helper returns a value; with a wrong-sized reference
    // the net still runs on whatever its input buffer held and the failure is reported.
    EXPECT_EQ(input.size(), net.buffers[net.inputTensor].size()) << "reference input missing";
    if (input.size() == net.buffers[net.inputTensor].size()) net.buffers[net.inputTensor] = input;
    net.run();
    return everyTensor(net);
  }
};

TEST_P(WholeModel, EveryKernelLevelGivesThePlainBytesInEveryTensor) {
  const std::vector<std::vector<float>> plain = runAt(KernelLevel::Plain);
  // Levels are numbered up from Plain, so every level from 1 to the supported one is compared with
  // the plain loops.
  for (int l = 1; l <= static_cast<int>(supportedKernelLevel()); ++l) {
    const KernelLevel level = static_cast<KernelLevel>(l);
    const std::vector<std::vector<float>> fast = runAt(level);
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t t = 0; t < plain.size(); ++t) {
      ASSERT_EQ(fast[t].size(), plain[t].size());
      // memcmp over size * 4 bytes demands identical float bits, not merely close values.
      ASSERT_EQ(std::memcmp(fast[t].data(), plain[t].data(), plain[t].size() * 4), 0)
          << "first differing tensor " << t << " at level " << kernelLevelName(level);
    }
  }
}

TEST_P(WholeModel, SameInputTwiceGivesIdenticalBytes) {
  NeuralNet net;
  net.load(*GetParam().desc, TensorStorage::OnePerTensor);
  const std::vector<float> input = readFloats(referencePath(GetParam().input));
  ASSERT_EQ(input.size(), net.buffers[net.inputTensor].size());
  net.buffers[net.inputTensor] = input;
  net.run();
  const std::vector<std::vector<float>> first = everyTensor(net);
  // A different input in between must leave no trace.
  std::fill(net.buffers[net.inputTensor].begin(), net.buffers[net.inputTensor].end(), 0.75f);
  net.run();
  net.buffers[net.inputTensor] = input;
  net.run();
  // Comparing against net.buffers[t] directly works because, with one buffer per tensor, each
  // index keeps its storage across runs.
  for (size_t t = 0; t < first.size(); ++t)
    ASSERT_EQ(std::memcmp(first[t].data(), net.buffers[t].data(), first[t].size() * 4), 0)
        << "tensor " << t;
}

// Shared storage changes nothing the caller reads: the outputs have the bytes of a
// network with one buffer per tensor, at every level, and the input is left as written.
TEST_P(WholeModel, PlannedStorageGivesTheSameOutputsAndKeepsTheInput) {
  const std::vector<float> input = readFloats(referencePath(GetParam().input));
  for (int l = 0; l <= static_cast<int>(supportedKernelLevel()); ++l) {
    setKernelLevel(static_cast<KernelLevel>(l));
    NeuralNet separate, planned;
    separate.load(*GetParam().desc, TensorStorage::OnePerTensor);
    planned.load(*GetParam().desc);
    // Planned storage must need fewer than half the floats of one buffer per tensor, or the
    // planner shared next to nothing.
    ASSERT_LT(planned.arenaFloats(), separate.arenaFloats() / 2) << "nothing was shared";
    ASSERT_EQ(input.size(), planned.buffers[planned.inputTensor].size());
    separate.buffers[separate.inputTensor] = input;
    planned.buffers[planned.inputTensor] = input;
    separate.run();
    planned.run();
    // The second run starts with the first run's intermediate values still in the shared buffers,
    // so its outputs must not depend on them.
    planned.run();  // garbage left in shared storage by a run must not matter
    // The input tensor must not have been used as scratch by any layer.
    EXPECT_TRUE(planned.buffers[planned.inputTensor] == input);
    // For a one-output model both indices name the same tensor, which is then checked twice.
    for (int32_t t : {planned.outputTensor, planned.secondOutputTensor})
      ASSERT_EQ(std::memcmp(planned.buffers[t].data(), separate.buffers[t].data(),
                            separate.buffers[t].size() * 4),
                0)
          << "output " << t << " at level " << l;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, WholeModel, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<ModelInput>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
