// The shell's frame flow with a recording effect: clock, bypass and resume,
// refusals, person-mode rounding, beat info and the GL state handed back.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"
#include "tests/shell/recording_effect.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

using testsupport::GLTest;

constexpr int kW = 16, kH = 8;

FFMixed pointerInput(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

class FrameFlow : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    std::vector<uint8_t> pixels(kW * kH * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    source = pixels;
    inputTexture = testsupport::makeRgba8Texture(kW, kH, pixels);
    target = testsupport::makeTarget(kW, kH);
    texture = FFGLTexture{kW, kH, kW, kH, inputTexture};
    plugin = instantiate();
    ASSERT_NE(plugin, nullptr);
  }
  void TearDown() override {
    if (plugin) ffglDispatch(kFFDeinstantiateGL, pointerInput(nullptr), plugin);
    testsupport::releaseTarget(target);
    testsupport::deleteTexture(inputTexture);
  }

  FxPlugin* instantiate() {
    FFGLViewport viewport{0, 0, kW, kH};
    FFMixed r = ffglDispatch(kFFInstantiateGL, pointerInput(&viewport), nullptr);
    return r.UIntValue == kFFFail ? nullptr : static_cast<FxPlugin*>(r.PointerValue);
  }

  uint32_t frame(FxPlugin* instance, FFGLTexture* input) {
    FFGLTexture* inputs[1] = {input};
    FFGLProcess record{1, inputs, target.framebuffer};
    return ffglDispatch(kFFProcessOpenGL, pointerInput(&record), instance).UIntValue;
  }
  uint32_t frame() { return frame(plugin, &texture); }

  void setParam(uint32_t index, float value) {
    FFSetParameter record{};
    record.index = index;
    record.value.UIntValue = floatBits(value);
    ASSERT_EQ(ffglDispatch(kFFSetParameter, pointerInput(&record), plugin).UIntValue, kFFSuccess);
  }

  const FrameContext& lastContext() { return effectRecord().frames.back().ctx; }

  std::vector<uint8_t> source;
  uint32_t inputTexture = 0;
  testsupport::TestTarget target;
  FFGLTexture texture{};
  FxPlugin* plugin = nullptr;
};

// The first frame reads the plugin's own clock; the later ones are handed
// readings 0.5 s and 1.1 s on, as that clock would give them after such
// pauses, so no sleep of a loaded machine decides the outcome.
TEST_F(FrameFlow, ClockStartsAtZeroAndRestartsAfterAGap) {
  ASSERT_EQ(frame(), kFFSuccess);
  EXPECT_EQ(lastContext().time, 0.0);
  EXPECT_EQ(lastContext().deltaTime, 1.0 / 60.0);
  EXPECT_EQ(lastContext().frameIndex, 0);
  const double start = plugin->clock.lastTime;
  EXPECT_GE(start, 0.0) << "the plugin's clock was read";

  auto frameAt = [&](double reading) {
    FFGLTexture* inputs[1] = {&texture};
    FFGLProcess record{1, inputs, target.framebuffer};
    const FFGLTexture* accepted = plugin->acceptedInput(&record);
    if (!accepted) return kFFFail;
    return plugin->drawFrame(record, *accepted, reading, AnalysisPolicy::Live);
  };
  ASSERT_EQ(frameAt(start + 0.5), kFFSuccess);
  EXPECT_EQ(lastContext().deltaTime, 0.25) << "deltas are clamped to a quarter second";
  EXPECT_DOUBLE_EQ(lastContext().time, 0.5) << "a half-second gap keeps the effect's time going";
  EXPECT_EQ(lastContext().frameIndex, 1);

  ASSERT_EQ(frameAt(start + 1.6), kFFSuccess);
  EXPECT_EQ(lastContext().deltaTime, 0.25);
  EXPECT_EQ(lastContext().time, 0.0) << "a gap of more than a second restarts the effect's time";
  EXPECT_EQ(lastContext().frameIndex, 2);
}

TEST_F(FrameFlow, InstancesShareTheOriginButNotTheirClocks) {
  ASSERT_EQ(frame(), kFFSuccess);
  ASSERT_EQ(frame(), kFFSuccess);
  FxPlugin* second = instantiate();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(frame(second, &texture), kFFSuccess);
  EXPECT_EQ(second->frameCounter, 1);
  EXPECT_EQ(plugin->frameCounter, 2);
  EXPECT_GE(second->clock.timeBase, plugin->clock.timeBase);
  ffglDispatch(kFFDeinstantiateGL, pointerInput(nullptr), second);
}

TEST_F(FrameFlow, MixAtTheBypassLimitCopiesTheInputAndResumeComesOnce) {
  setParam(plugin->mixIndex, 0.002f);
  ASSERT_EQ(frame(), kFFSuccess);
  EXPECT_TRUE(effectRecord().frames.empty()) << "a bypassed frame never reaches the effect";
  EXPECT_EQ(testsupport::readPixels(target.framebuffer, kW, kH), source);
  EXPECT_EQ(plugin->frameCounter, 1) << "bypassed frames count too";

  setParam(plugin->mixIndex, 0.0021f);
  ASSERT_EQ(frame(), kFFSuccess);
  ASSERT_EQ(frame(), kFFSuccess);
  EXPECT_EQ(effectRecord().frames.size(), 2u);
  EXPECT_EQ(effectRecord().resumes, 1);
  EXPECT_FLOAT_EQ(lastContext().mix, 0.0021f);
}

TEST_F(FrameFlow, RefusalsLeaveTheCountersAlone) {
  FFGLTexture noWidth = texture;
  noWidth.hardwareWidth = 0;
  EXPECT_EQ(frame(plugin, &noWidth), kFFFail);
  EXPECT_EQ(plugin->clock.lastTime, -1.0) << "a bad input is refused before the clock moves";
  FFGLTexture noName = texture;
  noName.handle = 0;
  EXPECT_EQ(frame(plugin, &noName), kFFFail);
  EXPECT_EQ(frame(plugin, nullptr), kFFFail);
  FFGLProcess noInputs{0, nullptr, target.framebuffer};
  EXPECT_EQ(ffglDispatch(kFFProcessOpenGL, pointerInput(&noInputs), plugin).UIntValue, kFFFail);

  FFGLViewport empty{0, 0, 0, kH};
  ASSERT_EQ(ffglDispatch(kFFResize, pointerInput(&empty), plugin).UIntValue, kFFSuccess);
  EXPECT_EQ(frame(), kFFFail);
  EXPECT_NE(plugin->clock.lastTime, -1.0) << "an empty viewport is found after the clock moved";
  EXPECT_EQ(plugin->frameCounter, 0);
  EXPECT_TRUE(effectRecord().frames.empty());
}

TEST_F(FrameFlow, PersonModeRoundsHalvesAwayFromZero) {
  const struct {
    float person;
    bool personMode;
  } cases[] = {{2.4f, true}, {2.5f, false}, {0.0f, true}, {3.0f, false}};
  for (const auto& c : cases) {
    setParam(plugin->personIndex, c.person);
    ASSERT_EQ(frame(), kFFSuccess);
    EXPECT_EQ(lastContext().personMode, c.personMode) << c.person;
  }
  effectRecord().wantsSubject = false;
  setParam(plugin->personIndex, 1.0f);
  ASSERT_EQ(frame(), kFFSuccess);
  EXPECT_FALSE(lastContext().personMode) << "no analysis: white mask, whole frame";
  EXPECT_EQ(lastContext().maskTexture, plugin->whiteMask.id);
}

TEST_F(FrameFlow, BeatInfoKeepsOnlySaneValuesAndReachesTheEffect) {
  const float nan = NAN, inf = INFINITY;
  const struct {
    float bpm, phase, seenBpm, seenPhase;
  } cases[] = {
      {128.0f, 3.25f, 128.0f, 0.25f}, {0.0f, -0.25f, 128.0f, 0.75f}, {1000.0f, 2e6f, 128.0f, 0.75f},
      {nan, inf, 128.0f, 0.75f},      {999.0f, 5.0f, 999.0f, 0.0f},  {60.0f, -9e5f, 60.0f, 0.0f},
  };
  for (const auto& c : cases) {
    FFBeatInfo beat{c.bpm, c.phase};
    ASSERT_EQ(ffglDispatch(kFFSetBeatInfo, pointerInput(&beat), plugin).UIntValue, kFFSuccess);
    ASSERT_EQ(frame(), kFFSuccess);
    EXPECT_EQ(lastContext().bpm, c.seenBpm) << c.bpm;
    EXPECT_EQ(lastContext().barPhase, c.seenPhase) << c.phase;
  }
}

void expectHostDefaultState() {
  GLint value = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ(value, 0);
  for (GLenum binding :
       {GL_ARRAY_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING}) {
    glGetIntegerv(binding, &value);
    EXPECT_EQ(value, 0) << std::hex << binding;
  }
  for (int unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, 0) << "unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
  EXPECT_EQ(value, GL_FUNC_ADD);
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_RGB, &value);
  EXPECT_EQ(value, GL_ZERO);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (GLboolean m : mask) EXPECT_TRUE(m);
}

TEST_F(FrameFlow, EveryFrameHandsTheContextBackInTheHostsState) {
  expectHostDefaultState();  // after GL initialisation
  for (float mix : {1.0f, 0.0f, 1.0f}) {
    setParam(plugin->mixIndex, mix);
    for (float person : {0.0f, 1.0f, 2.0f, 3.0f}) {
      setParam(plugin->personIndex, person);
      // Messy host state that the frame must not leave behind either.
      glEnable(GL_BLEND);
      glEnable(GL_SCISSOR_TEST);
      ASSERT_EQ(frame(), kFFSuccess);
      SCOPED_TRACE(testing::Message() << "mix " << mix << " person " << person);
      expectHostDefaultState();
      GLint framebuffer = -1;
      glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
      EXPECT_EQ(static_cast<GLuint>(framebuffer), target.framebuffer);
    }
  }
}

TEST_F(FrameFlow, AnEffectThatWantsAFaceGetsOne) {
  int w = 0, h = 0;
  std::vector<uint8_t> picture =
      testsupport::loadRgba(testsupport::dataFile("media/astronaut_halfbody.png"), &w, &h);
  ASSERT_FALSE(picture.empty());
  const uint32_t portrait =
      testsupport::makeRgba8Texture(w, h, testsupport::flipRows(picture, w, h, 4));
  testsupport::TestTarget portraitTarget = testsupport::makeTarget(w, h);
  FFGLViewport viewport{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  ASSERT_EQ(ffglDispatch(kFFResize, pointerInput(&viewport), plugin).UIntValue, kFFSuccess);
  FFGLTexture input{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                    static_cast<uint32_t>(h), portrait};
  setParam(plugin->personIndex, 1.0f);
  target.framebuffer = portraitTarget.framebuffer;  // frames draw into the portrait's target

  // The first result with a person asks for a crop around the head; the face
  // comes with a later one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && !plugin->analyzer.displayInfo.hasFace) {
    ASSERT_EQ(frame(plugin, &input), kFFSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const SubjectInfo& info = plugin->analyzer.displayInfo;
  const HandoffSnapshot shared = plugin->analyzer.handoffSnapshot();
  ASSERT_TRUE(info.hasFace) << "person " << info.hasPerson << " results " << shared.resultSequence
                            << " roi " << shared.faceRoi[0] << "," << shared.faceRoi[1] << ","
                            << shared.faceRoi[2] << "," << shared.faceRoi[3] << " head "
                            << info.headCenter[0] << "," << info.headCenter[1] << " r "
                            << info.headRadius;
  ASSERT_TRUE(info.hasPerson);
  // The face lies in the upper part of the person, inside the frame.
  EXPECT_LT(info.faceBox[0], info.faceBox[2]);
  EXPECT_LT(info.faceBox[1], info.faceBox[3]);
  EXPECT_GE(info.faceBox[0], info.personBox[0] - 0.02f);
  EXPECT_LE(info.faceBox[2], info.personBox[2] + 0.02f);
  EXPECT_GT(info.faceBox[1], 0.4f) << "v up: the face is in the upper half";
  const float faceHeight = info.faceBox[3] - info.faceBox[1];
  EXPECT_GT(faceHeight, 0.1f);
  EXPECT_LT(faceHeight, 0.6f);
  const FrameContext& ctx = lastContext();
  EXPECT_TRUE(effectRecord().frames.back().subject.hasFace);
  EXPECT_TRUE(ctx.personMode);

  testsupport::releaseTarget(portraitTarget);
  target.framebuffer = 0;
  testsupport::deleteTexture(portrait);
}

}  // namespace
