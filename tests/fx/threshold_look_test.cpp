// The Threshold look drawn on the headless context and compared with the same
// formulas evaluated here (grain 0 where exact tones are checked).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/subject_info.h"
#include "fx/effect.h"
#include "fx/effect_spec.h"
#include "fx/frame_context.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/shader_hash.h"

namespace {

using testsupport::GLTest;

enum Param { kThreshold, kBgThreshold, kGrain, kBgColor, kBackground, kScanlines, kParamCount };

struct Look {
  float params[kParamCount] = {0.5f, 0.38f, 0.0f, 0.0f, 0.0f, 0.0f};
  bool personMode = false;
  double time = 0.0;
  float mix = 1.0f;
  SubjectInfo subject;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // premultiplied, bottom row first
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

const float kDark[3] = {0.016f, 0.004f, 0.012f};
const float kBgColors[7][3] = {
    {0.81f, 0.01f, 0.024f}, {0.05f, 0.16f, 0.86f}, {0.02f, 0.70f, 0.18f}, {0.95f, 0.80f, 0.02f},
    {0.86f, 0.02f, 0.62f},  {0.97f, 0.38f, 0.02f}, {0.86f, 0.86f, 0.85f},
};

const float* bgColor(float option) {
  int k = static_cast<int>(option + 0.5f);
  return kBgColors[k >= 1 && k <= 6 ? k : 0];
}

float mixf(float a, float b, float t) {
  return a + (b - a) * t;
}

// The look for one texel with grain 0, premultiplied, 0..1. False when a luma
// lies so close to a threshold that GPU rounding may decide either way.
bool expectedTexel(const uint8_t* src, float mask, const Look& look, float scan, float out[4]) {
  const float* p = look.params;
  float a = src[3] / 255.0f;
  float c[3] = {0, 0, 0};
  if (a > 0.0001f)
    for (int i = 0; i < 3; ++i) c[i] = (src[i] / 255.0f) / a;
  float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  float tb = mixf(0.1f, 0.7f, p[kBgThreshold]);
  const float* bc = bgColor(p[kBgColor]);
  auto near = [](float v, float t) { return std::fabs(v - t) < 1e-4f; };
  float col[3];
  float alpha = a;
  if (!look.personMode) {
    float t2 = mixf(0.45f, 0.9f, p[kThreshold]);
    if (near(l, tb) || near(l, t2)) return false;
    for (int i = 0; i < 3; ++i) col[i] = l < tb ? kDark[i] : (l < t2 ? bc[i] : 0.85f);
  } else {
    const float* r = look.subject.personLuma;
    float lp = std::min(std::max((l - r[0]) / std::max(r[2] - r[0], 0.08f), 0.0f), 1.0f);
    float t = mixf(0.15f, 0.85f, p[kThreshold]);
    if (near(lp, t) || near(l, tb)) return false;
    float fg = lp >= t ? 0.85f : 0.016f;
    // A transparent background gives the edge nothing of its tone.
    const bool clearBg = p[kBackground] > 0.5f;
    for (int i = 0; i < 3; ++i) col[i] = clearBg ? fg : mixf(l >= tb ? bc[i] : kDark[i], fg, mask);
    alpha = clearBg ? mask * a : a;
  }
  for (int i = 0; i < 3; ++i) out[i] = col[i] * scan * alpha;
  out[3] = alpha;
  return true;
}

// Grey ramps at full and half alpha, then random premultiplied colours with
// every ninth texel fully transparent.
Picture testPicture() {
  Picture pic;
  pic.width = 64;
  pic.height = 8;
  unsigned state = 12345;
  auto next = [&state]() { return (state = state * 1103515245u + 12345u) >> 16 & 0xff; };
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      uint8_t px[4];
      if (y < 4) {
        uint8_t v = static_cast<uint8_t>(y * 64 + x);
        px[0] = px[1] = px[2] = v;
        px[3] = 255;
      } else if (y < 6) {
        uint8_t v = static_cast<uint8_t>(((y - 4) * 64 + x) * 2 * 128 / 255);
        px[0] = px[1] = px[2] = v;
        px[3] = 128;
      } else {
        px[3] = x % 9 == 0 ? 0 : static_cast<uint8_t>(next());
        for (int i = 0; i < 3; ++i) px[i] = static_cast<uint8_t>(next() * px[3] / 255);
      }
      pic.rgba.insert(pic.rgba.end(), px, px + 4);
    }
  }
  return pic;
}

class ThresholdLookTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    effect.reset(kCurrentEffect.factory());
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(effect->initGL());
    whiteMask = testsupport::makeTexture(1, 1, {255}, GL_R8, GL_RED);
  }
  void TearDown() override {
    if (!testsupport::testGL()) return;
    if (effect) effect->deinitGL();
    testsupport::deleteTexture(whiteMask);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Draws the look at width x height over `source` (stretched when sizes differ).
  Picture render(const Picture& source, int width, int height, const Look& look,
                 uint32_t mask = 0) {
    auto input = testsupport::makeRgba8Texture(source.width, source.height, source.rgba);
    auto target = testsupport::makeTarget(width, height);
    float params[9] = {};  // the plugin's own three follow the effect's six
    for (int i = 0; i < kParamCount; ++i) params[i] = look.params[i];
    FrameContext ctx;
    ctx.width = width;
    ctx.height = height;
    ctx.time = look.time;
    ctx.inputTexture = input;
    ctx.maskTexture = mask ? mask : whiteMask;
    ctx.personMode = look.personMode;
    ctx.subject = &look.subject;
    ctx.targetFramebuffer = target.framebuffer;
    ctx.params = params;
    ctx.mix = look.mix;
    effect->draw(ctx);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Picture out;
    out.width = width;
    out.height = height;
    out.rgba = testsupport::readPixels(target.framebuffer, width, height);
    testsupport::releaseTarget(target);
    testsupport::deleteTexture(input);
    return out;
  }

  // Compares every texel with the formulas; returns how many were checked.
  int expectLook(const Picture& source, const Picture& out, const Look& look,
                 const std::vector<float>& mask) {
    int checked = 0;
    for (int y = 0; y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) {
        float want[4];
        if (!expectedTexel(source.at(x, y), mask[y * source.width + x], look, 1.0f, want)) continue;
        ++checked;
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(out.at(x, y)[i], want[i] * 255.0f, 1.0f)
              << "texel " << x << "," << y << " channel " << i;
      }
    }
    return checked;
  }

  std::unique_ptr<fx::Effect> effect;
  uint32_t whiteMask = 0;
};

struct ToneCase {
  const char* what;
  float threshold, bgThreshold, bgColor, background;
  bool personMode;
  float personLuma[3];
};

TEST_F(ThresholdLookTest, TonesFollowTheLumaThresholdsPremultipliedBySourceAlpha) {
  const ToneCase cases[] = {
      {"whole frame, defaults", 0.5f, 0.38f, 0.0f, 0.0f, false, {0.1f, 0.45f, 0.9f}},
      {"whole frame, Transparent has no effect",
       0.9f,
       0.1f,
       1.0f,
       1.0f,
       false,
       {0.1f, 0.45f, 0.9f}},
      {"person, colour background", 0.5f, 0.38f, 0.0f, 0.0f, true, {0.1f, 0.45f, 0.9f}},
      {"person, transparent background, narrow range",
       0.3f,
       0.6f,
       2.0f,
       1.0f,
       true,
       {0.4f, 0.45f, 0.42f}},
  };
  Picture source = testPicture();
  // Person on the right half of the frame.
  std::vector<uint8_t> maskBytes(source.width * source.height);
  std::vector<float> personMask(maskBytes.size()), wholeMask(maskBytes.size(), 1.0f);
  for (size_t i = 0; i < maskBytes.size(); ++i) {
    bool right = static_cast<int>(i % source.width) >= source.width / 2;
    maskBytes[i] = right ? 255 : 0;
    personMask[i] = right ? 1.0f : 0.0f;
  }
  auto mask = testsupport::makeTexture(source.width, source.height, maskBytes, GL_R8, GL_RED);

  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.what);
    Look look;
    look.params[kThreshold] = c.threshold;
    look.params[kBgThreshold] = c.bgThreshold;
    look.params[kBgColor] = c.bgColor;
    look.params[kBackground] = c.background;
    look.personMode = c.personMode;
    for (int i = 0; i < 3; ++i) look.subject.personLuma[i] = c.personLuma[i];
    Picture out = render(source, source.width, source.height, look, c.personMode ? mask : 0);
    int checked = expectLook(source, out, look, c.personMode ? personMask : wholeMask);
    EXPECT_GT(checked, source.width * source.height * 9 / 10);

    for (int y = 0; y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) {
        const uint8_t* o = out.at(x, y);
        if (source.at(x, y)[3] == 0) {
          EXPECT_TRUE(o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0)
              << "transparent source at " << x << "," << y;
        }
        if (c.personMode && c.background > 0.5f && x < source.width / 2) {
          EXPECT_EQ(o[3], 0) << "transparent background at " << x << "," << y;
        }
      }
    }
  }
  testsupport::deleteTexture(mask);
}

// Over a transparent background only the person is drawn: across a soft
// mask the colour stays the person's grey whatever the background's colour
// and threshold, so laid over another layer it leaves no coloured rim.
TEST_F(ThresholdLookTest, TransparentBackgroundLeavesNoBackgroundInTheSoftEdge) {
  Picture source = testPicture();
  // A soft edge: the mask rises from 0 to 1 across the frame.
  std::vector<uint8_t> maskBytes(source.width * source.height);
  std::vector<float> rampMask(maskBytes.size());
  for (size_t i = 0; i < maskBytes.size(); ++i) {
    maskBytes[i] = static_cast<uint8_t>((i % source.width) * 255 / (source.width - 1));
    rampMask[i] = maskBytes[i] / 255.0f;
  }
  auto mask = testsupport::makeTexture(source.width, source.height, maskBytes, GL_R8, GL_RED);

  Look look;
  look.personMode = true;
  look.params[kBackground] = 1.0f;
  look.params[kScanlines] = 0.0f;
  EXPECT_GT(
      expectLook(source, render(source, source.width, source.height, look, mask), look, rampMask),
      source.width * source.height * 9 / 10);

  look.params[kGrain] = 0.55f;
  look.params[kScanlines] = 0.5f;
  look.time = 0.3;
  const Picture first = render(source, source.width, source.height, look, mask);
  for (float bgColor : {0.0f, 1.0f, 3.0f, 6.0f}) {
    for (float bgThreshold : {0.0f, 0.38f, 1.0f}) {
      SCOPED_TRACE(testing::Message()
                   << "BG Color " << bgColor << ", BG Threshold " << bgThreshold);
      look.params[kBgColor] = bgColor;
      look.params[kBgThreshold] = bgThreshold;
      const Picture out = render(source, source.width, source.height, look, mask);
      EXPECT_EQ(out.rgba, first.rgba);
    }
  }
  // Every texel is grey (premultiplied grey is grey too), so laid over a
  // green plate (premultiplied "over") red and blue stay equal: no red
  // where the mask is soft.
  int soft = 0;
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      const uint8_t* o = first.at(x, y);
      soft += o[3] > 0 && o[3] < 255;
      EXPECT_TRUE(o[0] == o[1] && o[1] == o[2]) << "texel " << x << "," << y;
      const int overGreen[3] = {o[0], o[1] + (255 - o[3]), o[2]};
      EXPECT_EQ(overGreen[0], overGreen[2]) << "texel " << x << "," << y;
    }
  }
  EXPECT_GT(soft, source.width * source.height / 2);
  testsupport::deleteTexture(mask);
}

TEST_F(ThresholdLookTest, WholeFrameRampShowsAllThreeTonesInOrder) {
  Picture source = testPicture();
  Look look;
  Picture out = render(source, source.width, source.height, look);
  // Along the opaque grey ramp: dark, then red, then grey 0.85, never back.
  int stage = 0;
  for (int v = 0; v < 256; ++v) {
    const uint8_t* o = out.at(v % 64, v / 64);
    int tone = o[0] < 10 ? 0 : (o[1] < 10 ? 1 : 2);
    EXPECT_GE(tone, stage) << "grey " << v;
    stage = std::max(stage, tone);
  }
  EXPECT_EQ(stage, 2);
}

TEST_F(ThresholdLookTest, BgColorOptionRoundsToTheNearestEntry) {
  const struct {
    float option;
    int entry;
  } cases[] = {{0.0f, 0}, {1.0f, 1}, {2.4f, 2}, {2.5f, 3},
               {4.0f, 4}, {5.0f, 5}, {6.0f, 6}, {7.0f, 0}};
  // Mid grey lies between the dark and the white threshold: the colour tone.
  Picture source;
  source.width = 4;
  source.height = 2;
  source.rgba.assign(4 * 2 * 4, 128);
  for (size_t i = 3; i < source.rgba.size(); i += 4) source.rgba[i] = 255;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "BG Color " << c.option);
    Look look;
    look.params[kBgColor] = c.option;
    Picture out = render(source, 4, 2, look);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.at(1, 1)[i], kBgColors[c.entry][i] * 255.0f, 1.0f);
    EXPECT_EQ(out.at(1, 1)[3], 255);
  }
}

struct ScanCase {
  int height;
  float amount;
};

TEST_F(ThresholdLookTest, ScanlinesDarkenVerticalStripesWithTheHeightsPeriod) {
  const ScanCase cases[] = {{36, 1.0f},   {1080, 1.0f}, {1600, 1.0f},
                            {1920, 1.0f}, {1920, 0.5f}, {1080, 0.0f}};
  Picture white;
  white.width = white.height = 1;
  white.rgba = {255, 255, 255, 255};
  const int width = 8;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " amount " << c.amount);
    Look look;
    look.params[kScanlines] = c.amount;
    Picture out = render(white, width, c.height, look);
    double period = std::max(2.0, c.height / 640.0);
    for (int x = 0; x < width; ++x) {
      double s = 0.5 + 0.5 * std::cos(6.2831853 * (x + 0.5) / period);
      double want = 0.85 * (1.0 - c.amount * 0.22 * s) * 255.0;
      for (int y : {0, c.height / 2, c.height - 1})
        EXPECT_NEAR(out.at(x, y)[1], want, 1.0) << x << "," << y;
    }
  }
  // Period 2.5 puts pixel centre 2.5 on a stripe centre: 0.78 of white.
  Look look;
  look.params[kScanlines] = 1.0f;
  Picture out = render(white, width, 1600, look);
  EXPECT_NEAR(out.at(2, 0)[0], 0.85 * 0.78 * 255.0, 1.0);
  // At 1920 lines the pattern repeats every 3 pixels.
  out = render(white, width, 1920, look);
  EXPECT_EQ(out.at(0, 0)[0], out.at(3, 0)[0]);
  EXPECT_EQ(out.at(1, 0)[0], out.at(4, 0)[0]);
  EXPECT_NE(out.at(0, 0)[0], out.at(1, 0)[0]);
}

TEST_F(ThresholdLookTest, GrainChangesExactlyWhenTheTwelfthOfASecondChanges) {
  Picture source = testPicture();
  const double times[] = {0.0, 0.03, 0.08, 0.09, 0.16, 0.17, 1.0, 1.04};
  Look look;
  look.params[kGrain] = 1.0f;
  std::vector<Picture> frames;
  for (double t : times) {
    look.time = t;
    frames.push_back(render(source, 64, 36, look));
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t j = i + 1; j < frames.size(); ++j) {
      bool sameSeed = std::floor(static_cast<float>(times[i]) * 12.0f) ==
                      std::floor(static_cast<float>(times[j]) * 12.0f);
      EXPECT_EQ(frames[i].rgba == frames[j].rgba, sameSeed)
          << "t " << times[i] << " vs " << times[j];
    }
  }
  // Without grain a still picture never changes.
  look.params[kGrain] = 0.0f;
  look.time = 0.0;
  Picture still = render(source, 64, 36, look);
  look.time = 0.5;
  EXPECT_EQ(render(source, 64, 36, look).rgba, still.rgba);
  EXPECT_NE(still.rgba, frames[0].rgba) << "grain 1 must be visible";
}

// The CPU copy of the shared hash (tests/support), for the grain's exact formula.
using testsupport::hash12;

// A hash close to 0 or 1 may wrap to the other end on the GPU: the last bits
// of its large intermediate product differ.
bool farFromWrap(float h) {
  return h > 0.01f && h < 0.99f;
}
float noise(float x, float y, bool* exact) {
  float ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
  float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
  float h00 = hash12(ix, iy), h10 = hash12(ix + 1, iy), h01 = hash12(ix, iy + 1),
        h11 = hash12(ix + 1, iy + 1);
  *exact = farFromWrap(h00) && farFromWrap(h10) && farFromWrap(h01) && farFromWrap(h11);
  return mixf(mixf(h00, h10, ux), mixf(h01, h11, ux), uy);
}

TEST_F(ThresholdLookTest, GrainShiftsEachTexelByItsFormula) {
  const int width = 64, height = 36;
  Picture source;
  source.width = width;
  source.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t v = static_cast<uint8_t>((x * 4 + y * 7) % 256);
      source.rgba.insert(source.rgba.end(), {v, v, v, 255});
    }
  }
  std::vector<uint8_t> maskBytes(width * height);
  for (size_t i = 0; i < maskBytes.size(); ++i)
    maskBytes[i] = static_cast<int>(i % width) >= width / 2 ? 255 : 0;
  auto mask = testsupport::makeTexture(width, height, maskBytes, GL_R8, GL_RED);

  for (bool personMode : {false, true}) {
    SCOPED_TRACE(personMode ? "person mode" : "whole frame");
    Look look;
    look.params[kGrain] = 0.8f;
    look.personMode = personMode;
    look.time = 0.25;
    Picture out = render(source, width, height, look, personMode ? mask : 0);

    const float seed = std::floor(static_cast<float>(look.time) * 12.0f);
    const float u = std::min(width, height) / 1080.0f;
    const float cell = std::max(1.0f, 1.6f * u);
    const float tb = mixf(0.1f, 0.7f, 0.38f), t2 = mixf(0.45f, 0.9f, 0.5f),
                t = mixf(0.15f, 0.85f, 0.5f);
    const float* r = look.subject.personLuma;
    int checked = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        float px = x + 0.5f, py = y + 0.5f;
        float h =
            hash12(std::floor(px / cell) + seed * 17.0f, std::floor(py / cell) + seed * 17.0f);
        bool exact = false;
        float g2 =
            noise(px / (5.0f * u) + seed * 3.1f, py / (5.0f * u) + seed * 3.1f, &exact) - 0.5f;
        if (!exact || !farFromWrap(h)) continue;
        float g1 = h - 0.5f;
        float grain = 0.8f * (0.95f * g1 + 0.5f * g2);
        float l = source.at(x, y)[0] / 255.0f;
        float lp = std::min(std::max((l - r[0]) / std::max(r[2] - r[0], 0.08f), 0.0f), 1.0f);
        bool person = personMode && x >= width / 2;
        const float margin = 0.02f;
        int tone;  // 0 dark, 1 colour, 2 white
        if (!personMode) {
          if (std::fabs(l + 0.4f * grain - tb) < margin ||
              std::fabs(l + 0.5f * grain - t2) < margin)
            continue;
          tone = l + 0.4f * grain < tb ? 0 : (l + 0.5f * grain < t2 ? 1 : 2);
        } else if (person) {
          if (std::fabs(lp + 0.62f * grain - t) < margin) continue;
          tone = lp + 0.62f * grain >= t ? 2 : 0;
        } else {
          if (std::fabs(l + 0.35f * grain - tb) < margin) continue;
          tone = l + 0.35f * grain >= tb ? 1 : 0;
        }
        ++checked;
        float want[3];
        for (int i = 0; i < 3; ++i) {
          want[i] =
              tone == 1 ? kBgColors[0][i] : (tone == 2 ? 0.85f : (person ? 0.016f : kDark[i]));
        }
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(out.at(x, y)[i], want[i] * 255.0f, 1.0f) << x << "," << y;
      }
    }
    EXPECT_GT(checked, width * height * 3 / 4);
  }
  testsupport::deleteTexture(mask);
}

TEST_F(ThresholdLookTest, MixBlendsFromTheUnchangedSourceAndIsClamped) {
  Picture source = testPicture();
  Look look;
  look.params[kGrain] = 0.55f;
  look.mix = 1.0f;
  Picture full = render(source, source.width, source.height, look);

  look.mix = 0.0f;
  EXPECT_EQ(render(source, source.width, source.height, look).rgba, source.rgba);
  look.mix = -0.5f;
  EXPECT_EQ(render(source, source.width, source.height, look).rgba, source.rgba);
  look.mix = 1.5f;
  EXPECT_EQ(render(source, source.width, source.height, look).rgba, full.rgba);
  look.mix = 0.5f;
  Picture half = render(source, source.width, source.height, look);
  for (size_t i = 0; i < half.rgba.size(); ++i)
    EXPECT_NEAR(half.rgba[i], (source.rgba[i] + full.rgba[i]) / 2.0, 1.0) << "byte " << i;
}

}  // namespace
