// frei0r instances in-process: each with its own context, on any thread, next
// to a context the caller already has current; and the parameters read back
// in frei0r's types.
#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "frei0r/frei0r_instance.h"
#include "frei0r/frei0r_params.h"
#include "tests/support/gl_test_support.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 3;

// A light figure on a darker, graded ground, changing from frame to frame.
std::vector<uint32_t> makeFrame(int index) {
  std::vector<uint32_t> frame(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int dx = x - kW / 2 - index, dy = y - kH / 2;
      const uint8_t v = dx * dx + dy * dy < 150 ? 220 : static_cast<uint8_t>(40 + x + y);
      const uint8_t rgba[4] = {v, static_cast<uint8_t>(v / 2), static_cast<uint8_t>(255 - v), 255};
      std::memcpy(&frame[y * kW + x], rgba, 4);
    }
  return frame;
}

// Frames through a new instance with Person = AI Person, as a host renders a clip.
std::vector<uint32_t> render() {
  std::string error;
  Frei0rInstance* instance = createFrei0rInstance(kW, kH, &error);
  EXPECT_NE(instance, nullptr) << error;
  if (!instance) return {};
  const char* person = "AI Person";
  EXPECT_TRUE(setFrei0rParam(instance->plugin, 7, &person));
  std::vector<uint32_t> out(kW * kH * kFrames);
  for (int i = 0; i < kFrames; ++i)
    updateFrei0rInstance(*instance, i / 25.0, makeFrame(i).data(), out.data() + i * kW * kH);
  destroyFrei0rInstance(instance);
  return out;
}

class Frei0rInstances : public testsupport::GLTest {};

TEST_F(Frei0rInstances, TheCallersContextStaysCurrent) {
  const void* own = testsupport::testGL()->context;
  ASSERT_EQ(eglGetCurrentContext(), own);
  const std::vector<uint32_t> out = render();
  EXPECT_EQ(eglGetCurrentContext(), own);
  EXPECT_NE(out, std::vector<uint32_t>(out.size(), 0u));
  EXPECT_NE(std::vector<uint32_t>(out.begin(), out.begin() + kW * kH), makeFrame(0));
}

TEST_F(Frei0rInstances, TwoInstancesOnTwoThreadsRenderWhatOneRendersAlone) {
  const std::vector<uint32_t> alone = render();
  std::vector<uint32_t> first, second;
  std::thread a([&] { first = render(); });
  std::thread b([&] { second = render(); });
  a.join();
  b.join();
  EXPECT_TRUE(first == alone);
  EXPECT_TRUE(second == alone);
}

TEST(Frei0rParams, ValuesReadBackInFrei0rTypes) {
  FxPlugin plugin;
  auto setText = [&](int index, const char* text) { return setFrei0rParam(plugin, index, &text); };
  auto setNumber = [&](int index, double value) { return setFrei0rParam(plugin, index, &value); };
  auto text = [&](int index) {
    const char* value = nullptr;
    getFrei0rParam(plugin, index, &value);
    return std::string(value ? value : "(null)");
  };
  auto number = [&](int index) {
    double value = -1.0;
    getFrei0rParam(plugin, index, &value);
    return value;
  };
  const std::vector<Frei0rParam>& params = frei0rParams();
  ASSERT_EQ(params.size(), 9u);
  EXPECT_EQ(params[3].type, F0R_PARAM_STRING);
  EXPECT_EQ(params[4].type, F0R_PARAM_BOOL);
  EXPECT_EQ(params[8].type, F0R_PARAM_DOUBLE);

  EXPECT_EQ(text(3), "Red");
  EXPECT_TRUE(setText(3, " blue "));
  EXPECT_EQ(text(3), "Blue");
  EXPECT_TRUE(setText(3, "2.6"));
  EXPECT_EQ(text(3), "Yellow") << "an index rounds to the nearest element";
  EXPECT_TRUE(setText(3, "40"));
  EXPECT_EQ(text(3), "White");
  EXPECT_FALSE(setText(3, "Purple"));
  EXPECT_FALSE(setText(3, ""));
  EXPECT_FALSE(setText(3, nullptr));
  EXPECT_EQ(text(3), "White") << "refused values leave the old one";
  EXPECT_TRUE(setText(7, "whole frame"));
  EXPECT_EQ(text(7), "Whole Frame");

  EXPECT_TRUE(setNumber(4, 0.5));
  EXPECT_EQ(number(4), 1.0);
  EXPECT_TRUE(setNumber(4, 0.49));
  EXPECT_EQ(number(4), 0.0);
  EXPECT_TRUE(setNumber(0, 1.7));
  EXPECT_EQ(number(0), 1.0);
  EXPECT_TRUE(setNumber(0, -1e300));
  EXPECT_EQ(number(0), 0.0);
  EXPECT_FALSE(setNumber(0, std::nan("")));
  EXPECT_EQ(number(0), 0.0);
  EXPECT_FALSE(setNumber(9, 0.5)) << "past the table";
}

}  // namespace
