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
  glUseProgram(program.id);
  GLint loc;

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, ctx.inputTexture);
  if ((loc = program.uniformLocation("uIn")) >= 0) glUniform1i(loc, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
  if ((loc = program.uniformLocation("uMask")) >= 0) glUniform1i(loc, 1);

  if ((loc = program.uniformLocation("uMax")) >= 0)
    glUniform2f(loc, ctx.inputMaxUV[0], ctx.inputMaxUV[1]);
  if ((loc = program.uniformLocation("uRes")) >= 0)
    glUniform2f(loc, static_cast<float>(ctx.width), static_cast<float>(ctx.height));
  if ((loc = program.uniformLocation("uTime")) >= 0) glUniform1f(loc, static_cast<float>(ctx.time));
  if ((loc = program.uniformLocation("uMix")) >= 0) glUniform1f(loc, ctx.mix);

  // One upload for the whole array; slots past the effect's parameters are 0.
  float p[kParamSlots] = {};
  int n = std::min(paramCount, kParamSlots);
  for (int i = 0; i < n; ++i) p[i] = ctx.params[i];
  loc = program.uniformLocation("uP[0]");
  if (loc < 0) loc = program.uniformLocation("uP");
  if (loc >= 0) glUniform1fv(loc, kParamSlots, p);

  const SubjectInfo& s = *ctx.subject;
  if ((loc = program.uniformLocation("uBox")) >= 0) glUniform4fv(loc, 1, s.personBox);
  if ((loc = program.uniformLocation("uHead")) >= 0)
    glUniform3f(loc, s.headCenter[0], s.headCenter[1], s.headRadius);
  if ((loc = program.uniformLocation("uFace")) >= 0) glUniform4fv(loc, 1, s.faceBox);
  if ((loc = program.uniformLocation("uHasFace")) >= 0) glUniform1f(loc, s.hasFace ? 1.0f : 0.0f);
  if ((loc = program.uniformLocation("uHasPerson")) >= 0)
    glUniform1f(loc, s.hasPerson ? 1.0f : 0.0f);
  if ((loc = program.uniformLocation("uPerson")) >= 0)
    glUniform1f(loc, ctx.personMode ? 1.0f : 0.0f);
  if ((loc = program.uniformLocation("uBeat")) >= 0) glUniform1f(loc, ctx.barPhase);
  if ((loc = program.uniformLocation("uFrame")) >= 0)
    glUniform1f(loc, static_cast<float>(ctx.frameIndex % 100000));
  if ((loc = program.uniformLocation("uPLum")) >= 0) glUniform3fv(loc, 1, s.personLuma);
  if ((loc = program.uniformLocation("uFLum")) >= 0) glUniform3fv(loc, 1, s.frameLuma);
}

}  // namespace fx
