#include "fx/frame_uniforms.h"

#include <GL/glew.h>

#include <algorithm>

#include "core/subject_info.h"
#include "fx/frame_context.h"
#include "gl/shader_program.h"

namespace fx {

namespace {

constexpr int kParamSlots = 32;  // uP's length in the prelude

}  // namespace

void setFrameUniforms(ShaderProgram& program, const FrameContext& ctx, int32_t paramCount) {
  program.use();

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, ctx.inputTexture);
  glBindSampler(0, ctx.inputSampler);
  program.setInt("uIn", 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
  program.setInt("uMask", 1);

  program.setVec2("uMax", ctx.inputMaxUV[0], ctx.inputMaxUV[1]);
  program.setVec2("uRes", static_cast<float>(ctx.width), static_cast<float>(ctx.height));
  program.setFloat("uTime", static_cast<float>(ctx.time));
  program.setFloat("uMix", ctx.mix);

  // One upload for the whole array; slots past the effect's parameters are 0.
  // Drivers name an array uniform by its first element or by its bare name.
  float p[kParamSlots] = {};
  int n = std::min(paramCount, kParamSlots);
  for (int i = 0; i < n; ++i) p[i] = ctx.params[i];
  program.setFloatArray(program.uniformLocation("uP[0]") >= 0 ? "uP[0]" : "uP", p, kParamSlots);

  const SubjectInfo& s = *ctx.subject;
  program.setVec4("uBox", s.personBox);
  program.setVec3("uHead", s.headCenter[0], s.headCenter[1], s.headRadius);
  program.setVec4("uFace", s.faceBox);
  program.setFloat("uHasFace", s.hasFace ? 1.0f : 0.0f);
  program.setFloat("uHasPerson", s.hasPerson ? 1.0f : 0.0f);
  program.setFloat("uPerson", ctx.personMode ? 1.0f : 0.0f);
  program.setFloat("uMaskIsAlpha", ctx.maskIsInputAlpha ? 1.0f : 0.0f);
  program.setFloat("uBeat", ctx.barPhase);
  program.setFloat("uFrame", static_cast<float>(ctx.frameIndex % 100000));
  program.setVec3("uPLum", s.personLuma);
  program.setVec3("uFLum", s.frameLuma);
}

}  // namespace fx
