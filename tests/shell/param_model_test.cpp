// Clamping and display texts of the parameter table, through the same
// dispatch a host's codes 7, 8 and 9 go through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"

namespace {

FFMixed call(uint32_t code, FFMixed in, void* instance) { return ffglDispatch(code, in, instance); }

uint32_t setValue(void* instance, uint32_t index, float value) {
  FFSetParameter record{};
  record.index = index;
  record.value.PointerValue = nullptr;
  record.value.UIntValue = floatBits(value);
  FFMixed in;
  in.PointerValue = &record;
  return call(kFFSetParameter, in, instance).UIntValue;
}

float getValue(void* instance, uint32_t index) {
  FFMixed in;
  in.PointerValue = nullptr;
  in.UIntValue = index;
  return floatFromBits(call(kFFGetParameter, in, instance).UIntValue);
}

std::string display(void* instance, uint32_t index) {
  FFMixed in;
  in.PointerValue = nullptr;
  in.UIntValue = index;
  return static_cast<const char*>(call(kFFGetParameterDisplay, in, instance).PointerValue);
}

TEST(ParamModel, ClampingRules) {
  FxPlugin plugin;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint32_t index;
    float value;
    uint32_t result;
    float stored;
  } cases[] = {
      {0, 1.7f, kFFSuccess, 1.0f},  {0, -0.2f, kFFSuccess, 0.0f},  {2, 0.3f, kFFSuccess, 0.3f},
      {3, 9.0f, kFFSuccess, 6.0f},  {3, -1.0f, kFFSuccess, 0.0f},  {4, 5.0f, kFFSuccess, 1.0f},
      {7, 3.4f, kFFSuccess, 3.0f},  {7, 2.6f, kFFSuccess, 2.6f},   {6, 0.002f, kFFSuccess, 0.002f},
      {8, 1e30f, kFFSuccess, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
    EXPECT_EQ(setValue(&plugin, c.index, c.value), c.result);
    EXPECT_EQ(getValue(&plugin, c.index), c.stored);
  }
  // Refused values change nothing.
  setValue(&plugin, 0, 0.25f);
  for (float bad : {nan, inf, -inf}) {
    EXPECT_EQ(setValue(&plugin, 0, bad), kFFFail);
    EXPECT_EQ(getValue(&plugin, 0), 0.25f);
  }
  EXPECT_EQ(setValue(&plugin, 9, 0.5f), kFFFail);
  EXPECT_EQ(getValue(&plugin, 99), 0.0f);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(plugin.getParamText(i), "");
  EXPECT_EQ(plugin.setParamText(0, "text"), kFFFail);
}

TEST(ParamModel, DisplayTexts) {
  FxPlugin plugin;
  // Defaults: Threshold 0.5, Grain 0.55, Mix 1, Edge Soft 0.25.
  EXPECT_EQ(display(&plugin, 0), "50");
  EXPECT_EQ(display(&plugin, 2), "55 %");
  EXPECT_EQ(display(&plugin, 6), "100 %");
  EXPECT_EQ(display(&plugin, 8), "25 %");
  setValue(&plugin, 3, 2.0f);
  EXPECT_EQ(display(&plugin, 3), "2.00") << "option values print with %.2f";
  EXPECT_EQ(display(&plugin, 9), "");
  EXPECT_EQ(display(&plugin, 12345), "");
  setValue(&plugin, 1, 0.384f);
  EXPECT_EQ(display(&plugin, 1), "38");
}

TEST(ParamModel, DefaultsAndIndices) {
  FxPlugin plugin;
  EXPECT_EQ(plugin.effectParamCount, 6);
  EXPECT_EQ(plugin.mixIndex, 6);
  EXPECT_EQ(plugin.personIndex, 7);
  EXPECT_EQ(plugin.edgeSoftIndex, 8);
  const float defaults[] = {0.5f, 0.38f, 0.55f, 0.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.25f};
  ASSERT_EQ(plugin.paramValues.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(plugin.paramValues[i], defaults[i]) << i;
}

TEST(BeatInfo, KeepsOnlySaneValues) {
  FxPlugin plugin;
  struct Case {
    float bpm, phase, storedBpm, storedPhase;
  } cases[] = {
      {128.0f, 3.25f, 128.0f, 0.25f},
      {0.0f, -0.25f, 128.0f, 0.75f},
      {1000.0f, 2e6f, 128.0f, 0.75f},
      {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 128.0f,
       0.75f},
      {999.0f, 5.0f, 999.0f, 0.0f},
      {60.0f, 9e5f, 60.0f, 0.0f},
  };
  for (const Case& c : cases) {
    plugin.setBeatInfo(c.bpm, c.phase);
    EXPECT_EQ(plugin.beatInfo().bpm, c.storedBpm) << c.bpm;
    EXPECT_EQ(plugin.beatInfo().barPhase, c.storedPhase) << c.phase;
  }
}

}  // namespace
