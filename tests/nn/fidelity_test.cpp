// The embedded models against the published runtime's outputs (within tolerance)
// and against an independent literal evaluation of our arithmetic (identical bytes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nn/kernel_level.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"
#include "tests/nn/reference_files.h"

namespace {

struct ReferenceCase {
  const char* stem;
  const char* model;  // square, landscape or face
};

const ReferenceCase kCases[] = {
    {"astronaut", "square"}, {"hopper", "square"},       {"group4", "square"},
    {"cat", "square"},       {"astronaut", "landscape"}, {"sofa", "landscape"},
    {"coffee", "landscape"}, {"astronaut", "face"},      {"hopper", "face"},
    {"cat", "face"},
};

// Any name other than "square" or "landscape" gives the face detection model.
const ModelDesc& modelNamed(const std::string& name) {
  if (name == "square") return kSegmentationModel;
  if (name == "landscape") return kLandscapeSegmentationModel;
  return kFaceDetectionModel;
}

// One loaded network per model, shared by the cases: loading is the slow part.
NeuralNet& loadedNet(const std::string& name) {
  // These statics live across every test in the binary, so each model is loaded once on first use;
  // later cases reuse its buffers and rely on runCase to overwrite the input.
  static NeuralNet nets[3];
  NeuralNet& net = nets[name == "square" ? 0 : name == "landscape" ? 1 : 2];
  if (!net.isLoaded()) net.load(modelNamed(name));
  return net;
}

struct Output {
  const char* tensor;  // file name part
  bool second;
};

// The face model has two outputs, boxes read from outputTensor and scores from secondOutputTensor;
// the segmentation models have a single mask.
std::vector<Output> outputsOf(const std::string& model) {
  if (model == "face") return {{"boxes", false}, {"scores", true}};
  return {{"mask", false}};
}

// Reference files are named from this, e.g. "hopper.face" gives "hopper.face.input.f32" and
// "hopper.face.exact.scores.f32".
std::string caseName(const ReferenceCase& c) {
  return std::string(c.stem) + "." + c.model;
}

const TensorBuffer& outputOf(NeuralNet& net, const Output& o) {
  return net.buffers[o.second ? net.secondOutputTensor : net.outputTensor];
}

void runCase(NeuralNet& net, const ReferenceCase& c) {
  const std::vector<float> input = readFloats(referencePath(caseName(c) + ".input.f32"));
  TensorBuffer& buffer = net.buffers[net.inputTensor];
  // An ASSERT inside a void helper only returns from the helper; callers wrap runCase in
  // ASSERT_NO_FATAL_FAILURE so the test stops too.
  ASSERT_EQ(input.size(), buffer.size())
      << caseName(c) << ": reference input missing or of the wrong size";
  buffer = input;
  net.run();
}

class Fidelity : public testing::TestWithParam<ReferenceCase> {};

TEST_P(Fidelity, MatchesExactReferenceByteForByte) {
  const ReferenceCase c = GetParam();
  NeuralNet& net = loadedNet(c.model);
  ASSERT_NO_FATAL_FAILURE(runCase(net, c));
  for (const Output& o : outputsOf(c.model)) {
    const std::vector<float> exact =
        readFloats(referencePath(caseName(c) + ".exact." + o.tensor + ".f32"));
    const TensorBuffer& ours = outputOf(net, o);
    ASSERT_EQ(exact.size(), ours.size()) << o.tensor;
    size_t differing = 0, first = 0;
    for (size_t k = 0; k < ours.size(); ++k)
      if (std::memcmp(&ours[k], &exact[k], 4) != 0 && differing++ == 0) first = k;
    EXPECT_EQ(differing, 0u) << caseName(c) << " " << o.tensor << ": first difference at " << first
                             << ": " << ours[first] << " vs " << exact[first];
  }
}

TEST_P(Fidelity, AgreesWithPublishedRuntime) {
  const ReferenceCase c = GetParam();
  NeuralNet& net = loadedNet(c.model);
  ASSERT_NO_FATAL_FAILURE(runCase(net, c));
  const bool segmentation = std::string(c.model) != "face";
  // The tolerance bounds the largest absolute difference, computed in double so the subtraction
  // adds no rounding of its own.
  const double tolerance = segmentation ? 2.5e-4 : 1e-3;
  for (const Output& o : outputsOf(c.model)) {
    const std::vector<float> official =
        readFloats(referencePath(caseName(c) + ".official." + o.tensor + ".f32"));
    const TensorBuffer& ours = outputOf(net, o);
    ASSERT_EQ(official.size(), ours.size()) << o.tensor;
    double maxDiff = 0;
    size_t sideFlips = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
      maxDiff = std::max(maxDiff, std::fabs(double(ours[k]) - official[k]));
      // A mask value can be within tolerance and still land on the other side of the 0.5
      // threshold, e.g. 0.50001 against 0.49999; such flips are counted separately and must be
      // zero.
      if (segmentation && (ours[k] > 0.5f) != (official[k] > 0.5f)) ++sideFlips;
    }
    EXPECT_LE(maxDiff, tolerance) << caseName(c) << " " << o.tensor;
    EXPECT_EQ(sideFlips, 0u) << caseName(c) << ": pixels on the other side of 0.5";
  }
}

INSTANTIATE_TEST_SUITE_P(References, Fidelity, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReferenceCase>& info) {
                           // Test names join stem and model, e.g. "astronaut_square"; each pair in
                           // kCases is distinct, so the names are unique.
                           return std::string(info.param.stem) + "_" + info.param.model;
                         });

}  // namespace
