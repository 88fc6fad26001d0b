// The worker's input fills, fed the exact bytes a read-back would hold, give
// the reference tensors bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "analysis/face_decoding.h"
#include "analysis/worker_steps.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

using namespace testsupport;

TEST(ReferenceInputs, ReadBackPicturesBecomeTheReferenceTensors) {
  const char* cases[] = {"astronaut.square", "astronaut.landscape", "hopper.square",
                         "sofa.landscape",   "astronaut.face",      "hopper.face"};
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    int w = 0, h = 0;
    const std::vector<uint8_t> picture =
        loadRgba(dataFile(std::string("reference/") + name + ".input.png"), &w, &h);
    const std::vector<float> expected =
        loadFloats(dataFile(std::string("reference/") + name + ".input.f32"));
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(expected.size(), static_cast<size_t>(w) * h * 3);

    // GL reads back bottom row first.
    const std::vector<uint8_t> readBack = flipRows(picture, w, h, 4);
    std::vector<float> input(expected.size());
    if (std::strstr(name, ".face")) {
      ASSERT_EQ(w, kFaceCropSize);
      fillFaceInput(readBack.data(), input.data());
    } else {
      EXPECT_EQ(fillSegmentationInput(readBack.data(), w, h, input.data()), 0);
    }
    EXPECT_EQ(std::memcmp(input.data(), expected.data(), input.size() * sizeof(float)), 0);
  }
}

}  // namespace
