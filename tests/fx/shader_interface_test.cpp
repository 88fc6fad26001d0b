// What an effect body sees: every standard uniform fed from a FrameContext and
// the shared GLSL functions, read back through a probe body that writes one
// value per pixel column.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/subject_info.h"
#include "fx/frame_context.h"
#include "fx/pass_effect.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/shader_hash.h"

namespace {

using testsupport::GLTest;

constexpr int kColumns = 64;

// Renders `probeFunction` (which defines `float probe(int column)`) into a
// kColumns x 1 target and returns the red byte of every column.
std::vector<int> probe(const std::string& probeFunction, const FrameContext& base) {
  std::string body =
      "\n" + probeFunction +
      "vec4 effect(vec2 uv) { return vec4(probe(int(uv.x * uRes.x)), 0.0, 0.0, 1.0); }\n";
  // Six parameters of the effect's own, as the Threshold look has.
  fx::PassEffect effect(body.c_str(), "probe", 6);
  std::vector<int> red;
  if (!effect.initGL()) {
    ADD_FAILURE() << "probe body did not build";
    return red;
  }
  auto target = testsupport::makeTarget(kColumns, 1);
  FrameContext ctx = base;
  ctx.width = kColumns;
  ctx.height = 1;
  ctx.targetFramebuffer = target.framebuffer;
  effect.draw(ctx);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  auto pixels = testsupport::readPixels(target.framebuffer, kColumns, 1);
  for (int x = 0; x < kColumns; ++x) red.push_back(pixels[x * 4]);
  testsupport::releaseTarget(target);
  effect.deinitGL();
  glUseProgram(0);
  return red;
}

class ShaderInterfaceTest : public GLTest {};

const char kUniformProbe[] = R"GLSL(
float probe(int i) {
  if (i < 32) return uP[i];
  if (i == 32) return uMax.x;
  if (i == 33) return uMax.y;
  if (i == 34) return uRes.x / 255.0;
  if (i == 35) return uRes.y / 255.0;
  if (i == 36) return fract(uTime);
  if (i == 37) return uMix;
  if (i < 42) return uBox[i - 38];
  if (i < 45) return uHead[i - 42];
  if (i < 49) return uFace[i - 45];
  if (i == 49) return uHasFace;
  if (i == 50) return uHasPerson;
  if (i == 51) return uPerson;
  if (i == 52) return uBeat;
  if (i == 53) return mod(uFrame, 256.0) / 255.0;
  if (i < 57) return uPLum[i - 54];
  if (i < 60) return uFLum[i - 57];
  if (i == 60) return srcPM(vec2(0.9, 0.5)).r;
  if (i == 61) return person(vec2(0.5));
  if (i == 62) return uMaskIsAlpha;
  return 0.0;
}
)GLSL";

TEST_F(ShaderInterfaceTest, EveryStandardUniformComesFromTheFrameContext) {
  // Four input texels; with uMax.x 0.5 a sample at u 0.9 lands on the second.
  auto input = testsupport::makeRgba8Texture(
      4, 1, {40, 0, 0, 255, 40, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255});
  auto mask = testsupport::makeTexture(1, 1, {77}, GL_R8, GL_RED);

  SubjectInfo subject;
  const float box[4] = {10, 20, 30, 40}, face[4] = {80, 90, 100, 110};
  for (int i = 0; i < 4; ++i) {
    subject.personBox[i] = box[i] / 255.0f;
    subject.faceBox[i] = face[i] / 255.0f;
  }
  subject.headCenter[0] = 50 / 255.0f;
  subject.headCenter[1] = 60 / 255.0f;
  subject.headRadius = 70 / 255.0f;
  subject.hasFace = true;
  subject.hasPerson = false;
  for (int i = 0; i < 3; ++i) {
    subject.personLuma[i] = (130 + 10 * i) / 255.0f;
    subject.frameLuma[i] = (160 + 10 * i) / 255.0f;
  }
  // All 32 slots set: only the effect's six may reach the shader.
  float params[32];
  for (int i = 0; i < 32; ++i) params[i] = (i + 1) * 7 / 255.0f;

  FrameContext ctx;
  ctx.time = 2.2;
  ctx.barPhase = 120 / 255.0f;
  ctx.inputTexture = input;
  ctx.inputMaxUV[0] = 0.5f;
  ctx.inputMaxUV[1] = 1.0f;
  ctx.maskTexture = mask;
  ctx.personMode = true;
  ctx.maskIsInputAlpha = true;
  ctx.subject = &subject;
  ctx.params = params;
  ctx.mix = 1.0f;

  std::vector<int> expected(kColumns, 0);
  for (int i = 0; i < 6; ++i) expected[i] = (i + 1) * 7;
  const int fixed[][2] = {{32, 128}, {33, 255}, {34, kColumns}, {35, 1},   {36, 51},  {37, 255},
                          {38, 10},  {39, 20},  {40, 30},       {41, 40},  {42, 50},  {43, 60},
                          {44, 70},  {45, 80},  {46, 90},       {47, 100}, {48, 110}, {49, 255},
                          {50, 0},   {51, 255}, {52, 120},      {54, 130}, {55, 140}, {56, 150},
                          {57, 160}, {58, 170}, {59, 180},      {60, 40},  {61, 77},  {62, 255}};
  for (const auto& f : fixed) expected[f[0]] = f[1];

  // uFrame counts modulo 100000; the probe shows it modulo 256.
  const int64_t frames[][2] = {{0, 0}, {255, 255}, {100000, 0}, {123456, 23456 % 256}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(testing::Message() << "frameIndex " << frame[0]);
    ctx.frameIndex = frame[0];
    expected[53] = static_cast<int>(frame[1]);
    std::vector<int> got = probe(kUniformProbe, ctx);
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < kColumns; ++i) EXPECT_NEAR(got[i], expected[i], 1) << "column " << i;
  }
  testsupport::deleteTexture(input);
  testsupport::deleteTexture(mask);
}

// The same formulas on the CPU (tests/support), to catch a changed constant.
using testsupport::fract;
using testsupport::hash11;
using testsupport::hash12;
using testsupport::hash22;

const char kFunctionProbe[] = R"GLSL(
float probe(int i) {
  if (i == 0) return autoLevel(0.5, vec3(0.5));
  if (i == 1) return autoLevel(0.58, vec3(0.5));
  if (i == 2) return autoLevel(0.3, vec3(0.1, 0.45, 0.9));
  if (i == 3) return srcRGB(vec2(0.125, 0.5)).r;
  if (i == 4) return srcRGB(vec2(0.375, 0.5)).r;
  if (i == 5) return srcA(vec2(0.375, 0.5));
  if (i == 6) return srcPM(vec2(-3.0, 0.5)).g;
  if (i == 7) return srcPM(vec2(3.0, 0.5)).g;
  if (i == 8) return person(vec2(-0.5, 0.5));
  if (i == 9) return person(vec2(1.5, 2.0));
  if (i == 10) return fxLuma(vec3(1.0, 0.0, 0.0));
  if (i == 11) return fxLuma(vec3(0.0, 1.0, 0.0));
  if (i == 12) return fxLuma(vec3(0.0, 0.0, 1.0));
  if (i == 13) return fxUnpremul(vec4(0.2, 0.1, 0.0, 0.4)).r;
  if (i == 14) return fxUnpremul(vec4(0.2, 0.1, 0.0, 0.0001)).r;
  if (i == 15) return fxStripe(0.25, 1.0, 0.5);
  if (i == 16) return fxStripe(0.5, 1.0, 0.5);
  if (i == 17) return fxStripe(0.75, 1.0, 0.5);
  if (i == 18) return fxStripe(4.4, 4.0, 0.2);
  if (i == 19) return scanV(vec2(7.0, 0.0), 0.0);
  if (i < 28) return fxHash12(vec2(float(i - 20) * 1.7, 3.0));
  if (i < 36) return fxHash22(vec2(float(i - 28) * 1.3, 5.0)).x;
  if (i < 44) return fxHash22(vec2(float(i - 36) * 1.3, 5.0)).y;
  if (i < 52) return fxHash11(float(i - 44) * 2.9);
  // Value noise meets its hash at lattice points and blends between them.
  if (i == 52) return fxNoise(vec2(3.0, 5.0));
  if (i == 53) return fxHash12(vec2(3.0, 5.0));
  if (i == 54) return fxNoise(vec2(3.5, 5.0));
  return 0.0;
}
)GLSL";

TEST_F(ShaderInterfaceTest, SharedFunctionsFollowTheirFormulas) {
  // Texel 0 has colour without alpha, texel 1 is (0.5, alpha 100/255).
  auto input = testsupport::makeRgba8Texture(
      4, 1, {50, 11, 0, 0, 50, 0, 0, 100, 0, 0, 0, 255, 0, 99, 0, 255});
  auto mask = testsupport::makeTexture(2, 1, {30, 220}, GL_R8, GL_RED);
  SubjectInfo subject;
  float params[6] = {};
  FrameContext ctx;
  ctx.inputTexture = input;
  ctx.maskTexture = mask;
  ctx.subject = &subject;
  ctx.params = params;

  std::vector<double> expected(kColumns, 0.0);
  const double fixed[][2] = {{0, 0.0},        {1, 1.0},         {2, 0.25},       {3, 0.0},
                             {4, 0.5},        {5, 100 / 255.0}, {6, 11 / 255.0}, {7, 99 / 255.0},
                             {8, 30 / 255.0}, {9, 220 / 255.0}, {10, 0.2126},    {11, 0.7152},
                             {12, 0.0722},    {13, 0.5},        {14, 0.0},       {15, 1.0},
                             {16, 1.0},       {17, 0.0},        {18, 1.0},       {19, 1.0}};
  for (const auto& f : fixed) expected[static_cast<int>(f[0])] = f[1];
  for (int i = 20; i < 28; ++i) expected[i] = hash12((i - 20) * 1.7f, 3.0f);
  for (int i = 28; i < 44; ++i) {
    float h[2];
    hash22((i < 36 ? i - 28 : i - 36) * 1.3f, 5.0f, h);
    expected[i] = h[i < 36 ? 0 : 1];
  }
  for (int i = 44; i < 52; ++i) expected[i] = hash11((i - 44) * 2.9f);
  expected[52] = expected[53] = hash12(3.0f, 5.0f);
  expected[54] = 0.5 * (hash12(3.0f, 5.0f) + hash12(4.0f, 5.0f));

  std::vector<int> first = probe(kFunctionProbe, ctx);
  ASSERT_EQ(first.size(), expected.size());
  for (int i = 0; i < kColumns; ++i) {
    // Hashes magnify rounding differences a little.
    int tolerance = i >= 20 && i < 55 ? 3 : 1;
    EXPECT_NEAR(first[i], expected[i] * 255.0, tolerance) << "column " << i;
  }
  // The hashes take no time input: another frame gives the same values.
  ctx.time = 7.3;
  ctx.frameIndex = 999;
  EXPECT_EQ(probe(kFunctionProbe, ctx), first);
  testsupport::deleteTexture(input);
  testsupport::deleteTexture(mask);
}

TEST_F(ShaderInterfaceTest, DeinitWithoutInitIsHarmless) {
  fx::PassEffect effect("\nvec4 effect(vec2 uv) { return vec4(0.0); }\n", "empty", 0);
  effect.deinitGL();
  EXPECT_EQ(effect.program.id, 0u);
  EXPECT_EQ(effect.triangle.id, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
