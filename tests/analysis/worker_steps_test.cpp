#include "analysis/worker_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(WorkerSteps, SegmentationInputIsTopRowFirstAndCountsTransparentPixels) {
  const int w = 3, h = 2;
  // Bottom row first, as read back from GL.
  const std::vector<uint8_t> rgba = {
      0,   1,   2, 127, 3,  4,  5,  128, 6,  7,  8,  0,    // bottom row
      255, 254, 1, 255, 10, 20, 30, 255, 40, 50, 60, 255,  // top row
  };
  std::vector<float> input(w * h * 3, 99.0f);
  EXPECT_EQ(fillSegmentationInput(rgba.data(), w, h, input.data()), 2);  // alpha 127 and 0

  EXPECT_EQ(input[0], 1.0f);  // top-left R, 255
  EXPECT_EQ(input[1], 254 * 0.003921568859368563f);
  EXPECT_EQ(input[2], 0.003921568859368563f);  // byte 1
  EXPECT_EQ(input[3 * 3 + 0], 0.0f);           // bottom-left R
  EXPECT_EQ(input[3 * 3 + 1], 0.003921568859368563f);
  EXPECT_EQ(input[5 * 3 + 2], 8 * 0.003921568859368563f);
}

// A host that fits a picture of another shape into its frame adds transparent
// bars on two opposite edges; they are not the picture's alpha. The downscale
// leaves a line of partial cover where a bar meets the picture.
TEST(WorkerSteps, BarsAHostAddsAroundAPictureAreNotCountedAsTransparent) {
  const int w = 256, h = 144;
  struct Bar {
    int top, bottom, left, right;
  };
  struct Case {
    const char* name;
    Bar bars;              // lines of alpha 0 at each edge
    uint8_t rimAlpha;      // the picture's first line beside a bar
    uint8_t pictureAlpha;  // inside
    int holeSize;          // a transparent square in the middle, pixels on a side
    int expected;          // transparent pixels counted
  };
  const Case cases[] = {
      {"opaque", {0, 0, 0, 0}, 255, 255, 0, 0},
      {"pillarbox (4:3 in 16:9)", {0, 0, 32, 32}, 255, 255, 0, 0},
      {"pillarbox with soft rims", {0, 0, 31, 31}, 90, 255, 0, 0},
      {"letterbox, one line more at the bottom", {20, 21, 0, 0}, 40, 255, 0, 0},
      {"letterbox and pillarbox", {10, 10, 30, 30}, 255, 255, 0, 0},
      {"pillarbox around a picture with a hole", {0, 0, 32, 32}, 255, 255, 20, 400},
      {"one-sided bar: a layer's own shape", {0, 0, 64, 0}, 255, 255, 0, 64 * h},
      {"top bar only", {30, 0, 0, 0}, 255, 255, 0, 30 * w},
      {"all transparent", {0, 0, 0, 0}, 255, 0, 0, w * h},
      {"half transparent everywhere", {0, 0, 0, 0}, 255, 100, 0, w * h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rgba(size_t{w} * h * 4, 128);  // colour: any
    const Bar& b = c.bars;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool bar = y < b.top || y >= h - b.bottom || x < b.left || x >= w - b.right;
        const bool rim = (b.top && y == b.top) || (b.bottom && y == h - 1 - b.bottom) ||
                         (b.left && x == b.left) || (b.right && x == w - 1 - b.right);
        const int half = c.holeSize / 2;
        const bool hole =
            std::abs(x - w / 2) < half + (x < w / 2) && std::abs(y - h / 2) < half + (y < h / 2);
        rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = bar || hole ? 0
                                                         : rim       ? c.rimAlpha
                                                                     : c.pictureAlpha;
      }
    std::vector<float> input(size_t{w} * h * 3);
    EXPECT_EQ(fillSegmentationInput(rgba.data(), w, h, input.data()), c.expected);
  }
}

TEST(WorkerSteps, SteadyingMovesUncertainValuesLittleAndConfidentOnesFully) {
  const int w = 4, h = 1;
  const std::vector<float> old = {0.0f, 1.0f, 0.3f, 0.999f};
  PreviousMask previous;
  std::vector<float> first = old;
  steadyMask(first.data(), w, h, previous);  // nothing to blend with yet
  EXPECT_EQ(first, old);
  ASSERT_EQ(previous.values, old);

  struct Case {
    const char* name;
    float value;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"0.5 moves 35 %", 0.5f, {0.175f, 0.825f, 0.37f, 0.82435f}},
      {"exact 1 replaces", 1.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"exact 0 replaces", 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"0.75 moves 67.5 %", 0.75f, {0.50625f, 0.83125f, 0.60375f, 0.830925f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviousMask history{old, w, h};
    std::vector<float> mask(w * h, c.value);
    steadyMask(mask.data(), w, h, history);
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(mask[i], c.expected[i], 1e-6f) << "pixel " << i;
    EXPECT_EQ(history.values, mask);
  }
}

TEST(WorkerSteps, SteadyingTakesANewSizeUnchanged) {
  PreviousMask previous{std::vector<float>(4 * 2, 1.0f), 4, 2};
  std::vector<float> mask(2 * 4, 0.5f);
  steadyMask(mask.data(), 2, 4, previous);  // same count, other shape
  EXPECT_EQ(mask, std::vector<float>(8, 0.5f));
  EXPECT_EQ(previous.width, 2);
  EXPECT_EQ(previous.height, 4);
  EXPECT_EQ(previous.values, mask);
}

// One bad network run (NaN or infinity) must not poison every later mask: the
// next finite value is taken as it is.
TEST(WorkerSteps, SteadyingRecoversFromNonFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int w = 4, h = 1;
  PreviousMask previous{{nan, inf, -inf, 0.25f}, w, h};
  std::vector<float> mask = {0.5f, 0.9f, 0.1f, nan};
  steadyMask(mask.data(), w, h, previous);
  EXPECT_EQ(mask[0], 0.5f);
  EXPECT_EQ(mask[1], 0.9f);
  EXPECT_EQ(mask[2], 0.1f);
  EXPECT_TRUE(std::isnan(mask[3])) << "a NaN from the network passes once";

  std::vector<float> next(w * h, 0.75f);
  steadyMask(next.data(), w, h, previous);
  for (int i = 0; i < w * h; ++i) EXPECT_TRUE(std::isfinite(next[i])) << "pixel " << i;
  EXPECT_EQ(next[3], 0.75f);
  EXPECT_EQ(previous.values, next);
}

TEST(WorkerSteps, ByteMaskRoundsClampsAndFlipsRows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    uint8_t byte;
  };
  const Case cases[] = {
      {0.5f, 128}, {0.001f, 0}, {1.2f, 255},   {nan, 0},    {-0.3f, 0},    {0.0f, 0},
      {1.0f, 255}, {0.002f, 1}, {0.998f, 254}, {0.25f, 64}, {0.999f, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t byte = 7;
    toByteMask(&c.value, 1, 1, &byte);
    EXPECT_EQ(byte, c.byte);
  }

  const float mask[] = {1.0f, 0.0f,   // top row
                        0.0f, 0.5f,   // middle row
                        0.2f, 0.4f};  // bottom row
  uint8_t bytes[6] = {};
  toByteMask(mask, 2, 3, bytes);
  const uint8_t expected[6] = {51, 102, 0, 128, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

}  // namespace
