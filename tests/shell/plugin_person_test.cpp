// The plugin file driven as a host drives it, on the headless context: the
// person modes on real photos and on pictures with a known alpha.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "host/frame_driver.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/plugin_file.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

using namespace std::chrono_literals;
using testsupport::GLTest;

enum Param : uint32_t {
  kThreshold,
  kBGThreshold,
  kGrain,
  kBGColor,
  kBackground,
  kScanlines,
  kMix,
  kPerson,
  kEdgeSoft
};

class PluginPerson : public testsupport::PluginFileTest<GLTest> {
 protected:
  void TearDown() override { closeFrameDriver(driver); }

  // `pixels`: straight RGBA, top row first, as a picture file holds them. Call it
  // in ASSERT_NO_FATAL_FAILURE: the frame calls after it need an open driver.
  void start(const std::vector<uint8_t>& pixels, int w, int h) {
    ASSERT_TRUE(openFrameDriver(driver, plugin, w, h, 120.0f, nullptr));
    uploadFrameInput(driver, toGLPixels(Picture{w, h, pixels}));
    startTime = std::chrono::steady_clock::now();
  }

  void set(uint32_t index, float value) {
    ASSERT_TRUE(setParam(plugin, driver.instance, index, value));
  }

  // Output pixels, bottom row first.
  std::vector<uint8_t> frame() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    EXPECT_TRUE(sendFrame(driver, seconds, nullptr));
    Picture out;
    readFrameOutput(driver, &out);
    return out.rgba;
  }

  // Frames at about 100 fps until some output pixel has alpha, as the first
  // result shows up in a transparent-background person mode.
  std::vector<uint8_t> frameUntilAnyAlpha(double seconds = 30.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<uint8_t> out;
    while (std::chrono::steady_clock::now() < end) {
      out = frame();
      for (size_t i = 3; i < out.size(); i += 4)
        if (out[i] > 0) return out;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no person appeared";
    return out;
  }

  FrameDriver driver;
  std::chrono::steady_clock::time_point startTime;
};

TEST_F(PluginPerson, AIPersonSeparatesThePersonLikeTheReferenceMask) {
  for (const char* name : {"astronaut.square", "hopper.square"}) {
    SCOPED_TRACE(name);
    int w = 0, h = 0;
    const auto picture = testsupport::loadRgba(
        testsupport::dataFile(std::string("reference/") + name + ".input.png"), &w, &h);
    const auto reference = testsupport::loadFloats(
        testsupport::dataFile(std::string("reference/") + name + ".official.mask.f32"));
    ASSERT_EQ(reference.size(), static_cast<size_t>(w) * h);
    ASSERT_NO_FATAL_FAILURE(start(picture, w, h));
    set(kPerson, 1.0f);      // AI Person
    set(kBackground, 1.0f);  // Transparent: the output alpha is the mask
    set(kEdgeSoft, 0.0f);
    frameUntilAnyAlpha();
    std::this_thread::sleep_for(300ms);  // let later results and the easing settle
    const std::vector<uint8_t> out = testsupport::flipRows(frame(), w, h, 4);

    int both = 0, either = 0;
    for (int i = 0; i < w * h; ++i) {
      const bool ours = out[i * 4 + 3] >= 128;
      const bool theirs = reference[i] > 0.5f;
      both += ours && theirs;
      either += ours || theirs;
    }
    ASSERT_GT(either, 0);
    const double iou = static_cast<double>(both) / either;
    RecordProperty(std::string(name) + ".iou", std::to_string(iou));
    EXPECT_GE(iou, 0.9) << "IoU of the person at 0.5";
    closeFrameDriver(driver);
  }
}

// A flat picture whose left quarter is fully transparent.
std::vector<uint8_t> partlyTransparent(int w, int h) {
  std::vector<uint8_t> pixels(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(y * w + x) * 4];
      p[0] = 90, p[1] = 140, p[2] = 200;
      p[3] = x < w / 4 ? 0 : 255;
    }
  return pixels;
}

TEST_F(PluginPerson, AutoTakesTheInputAlphaOnceAResultReportsTransparency) {
  const int w = 64, h = 36;
  const auto pixels = partlyTransparent(w, h);
  ASSERT_NO_FATAL_FAILURE(start(pixels, w, h));
  set(kPerson, 0.0f);  // Auto
  set(kBackground, 1.0f);
  const std::vector<uint8_t> before = frame();
  for (size_t i = 3; i < before.size(); i += 4)
    ASSERT_EQ(before[i], 0) << "no person before a result";
  const std::vector<uint8_t> out = testsupport::flipRows(frameUntilAnyAlpha(), w, h, 4);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i * 4 + 3], pixels[i * 4 + 3]) << "pixel " << i;
}

TEST_F(PluginPerson, InputAlphaIsTheMask) {
  // Left half opaque, right half half-transparent.
  const int w = 32, h = 16;
  std::vector<uint8_t> pixels(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    pixels[i * 4 + 0] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 200;
    pixels[i * 4 + 3] = (i % w) < w / 2 ? 255 : 128;
  }
  ASSERT_NO_FATAL_FAILURE(start(pixels, w, h));
  set(kPerson, 2.0f);  // Input Alpha
  set(kBackground, 1.0f);
  const std::vector<uint8_t> out = frame();
  for (int i = 0; i < w * h; ++i) {
    // The mask is the input's alpha, and the output keeps it (not mask x alpha).
    EXPECT_NEAR(out[i * 4 + 3], pixels[i * 4 + 3], 1.0) << "pixel " << i;
  }
}

// With "Background" "Transparent" the background's colour and threshold
// reach no pixel: a soft edge carries only the person's grey, so a layer
// under it shows through without a coloured rim.
TEST_F(PluginPerson, TransparentBackgroundKeepsEveryBackgroundSettingOutOfTheEdge) {
  // Dark and light rows, the alpha (the mask in Input Alpha) rising left to right.
  const int w = 32, h = 16;
  std::vector<uint8_t> pixels(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(y * w + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[3] = static_cast<uint8_t>(x * 255 / (w - 1));
    }
  ASSERT_NO_FATAL_FAILURE(start(pixels, w, h));
  set(kPerson, 2.0f);  // Input Alpha
  set(kBackground, 1.0f);
  set(kGrain, 0.0f);
  const std::vector<uint8_t> first = frame();
  int soft = 0;
  for (size_t i = 0; i < first.size(); i += 4) {
    soft += first[i + 3] > 0 && first[i + 3] < 255;
    ASSERT_TRUE(first[i] == first[i + 1] && first[i + 1] == first[i + 2])
        << "pixel " << i / 4 << " is " << int(first[i]) << "," << int(first[i + 1]) << ","
        << int(first[i + 2]) << " at alpha " << int(first[i + 3]);
  }
  EXPECT_GT(soft, w * h / 2);
  for (float bgColor : {1.0f, 3.0f, 6.0f}) {
    for (float bgThreshold : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE(testing::Message()
                   << "BG Color " << bgColor << ", BG Threshold " << bgThreshold);
      set(kBGColor, bgColor);
      set(kBGThreshold, bgThreshold);
      EXPECT_EQ(frame(), first);
    }
  }
}

TEST_F(PluginPerson, WholeFrameGivesTheThreeTones) {
  int w = 0, h = 0;
  const auto picture = testsupport::loadRgba(
      testsupport::dataFile("reference/astronaut.landscape.input.png"), &w, &h);
  ASSERT_NO_FATAL_FAILURE(start(picture, w, h));
  set(kPerson, 3.0f);
  set(kGrain, 0.0f);
  set(kScanlines, 0.0f);
  const std::vector<uint8_t> out = frame();
  const int tones[3][3] = {{4, 1, 3}, {207, 3, 6}, {217, 217, 217}};  // dark, Red, grey 0.85
  int seen[3] = {0, 0, 0};
  for (size_t i = 0; i < out.size(); i += 4) {
    int match = -1;
    for (int t = 0; t < 3; ++t)
      if (std::abs(out[i] - tones[t][0]) <= 1 && std::abs(out[i + 1] - tones[t][1]) <= 1 &&
          std::abs(out[i + 2] - tones[t][2]) <= 1)
        match = t;
    ASSERT_GE(match, 0) << "pixel " << i / 4 << " is " << int(out[i]) << "," << int(out[i + 1])
                        << "," << int(out[i + 2]);
    ++seen[match];
    ASSERT_EQ(out[i + 3], 255);
  }
  for (int t = 0; t < 3; ++t) EXPECT_GT(seen[t], 0) << "tone " << t;
}

}  // namespace
