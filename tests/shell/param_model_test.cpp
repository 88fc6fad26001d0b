// Clamping and display texts of the parameter table, through codes 7, 8 and
// 9 of an instance the loaded plugin file made on a headless context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/ffgl_host.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/plugin_file.h"

namespace {

class ParamModel : public testsupport::PluginFileTest<testsupport::GLTest> {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    instance = instantiate(plugin, FFGLViewport{0, 0, 16, 8});
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    if (instance) deinstantiate(plugin, instance);
  }

  uint32_t setValue(uint32_t index, float value) {
    return ::setParam(plugin, instance, index, value) ? kFFSuccess : kFFFail;
  }
  float getValue(uint32_t index) { return getParam(plugin, instance, index); }
  std::string display(uint32_t index) { return paramDisplay(plugin, instance, index); }
  const char* text(uint32_t index) {
    return static_cast<const char*>(
        callPlugin(plugin, kFFGetParameterDisplay, index, instance).PointerValue);
  }

  void* instance = nullptr;
};

TEST_F(ParamModel, ClampingRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint32_t index;
    float value;
    uint32_t result;
    float stored;
  } cases[] = {
      {0, 1.7f, kFFSuccess, 1.0f},  {0, -0.2f, kFFSuccess, 0.0f}, {2, 0.3f, kFFSuccess, 0.3f},
      {3, 9.0f, kFFSuccess, 6.0f},  {3, -1.0f, kFFSuccess, 0.0f}, {4, 5.0f, kFFSuccess, 1.0f},
      {7, 3.4f, kFFSuccess, 3.0f},  {7, 2.6f, kFFSuccess, 2.6f},  {6, 0.002f, kFFSuccess, 0.002f},
      {8, 1e30f, kFFSuccess, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
    EXPECT_EQ(setValue(c.index, c.value), c.result);
    EXPECT_EQ(getValue(c.index), c.stored);
  }
  // Refused values change nothing.
  setValue(0, 0.25f);
  for (float bad : {nan, inf, -inf}) {
    EXPECT_EQ(setValue(0, bad), kFFFail);
    EXPECT_EQ(getValue(0), 0.25f);
  }
  EXPECT_EQ(setValue(9, 0.5f), kFFFail);
  EXPECT_EQ(getValue(99), 0.0f);
}

TEST_F(ParamModel, DisplayTexts) {
  // Defaults: Threshold 0.5, Grain 0.55, Mix 1, Edge Soft 0.25.
  EXPECT_EQ(display(0), "50");
  EXPECT_EQ(display(2), "55 %");
  EXPECT_EQ(display(6), "100 %");
  EXPECT_EQ(display(8), "25 %");
  setValue(3, 2.0f);
  EXPECT_EQ(display(3), "2.00") << "option values print with %.2f";
  EXPECT_STREQ(text(9), "") << "past the table: the empty text, not a null pointer";
  EXPECT_STREQ(text(12345), "");
  setValue(1, 0.384f);
  EXPECT_EQ(display(1), "38");
}

TEST_F(ParamModel, InstantiationAppliesTheDefaults) {
  const float defaults[] = {0.5f, 0.38f, 0.55f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.25f};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(getValue(i), defaults[i]) << i;
}

}  // namespace
