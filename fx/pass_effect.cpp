#include "fx/pass_effect.h"

#include <GL/glew.h>

#include <string>

#include "fx/effect_source.h"
#include "fx/frame_context.h"
#include "fx/frame_uniforms.h"
#include "gl/fullscreen_vertex_shader.h"

namespace fx {

bool PassEffect::initGL() {
  if (!triangle.create()) return false;
  std::string fragment = makeEffectSource(body);
  if (!program.build(kFullscreenVertexShader, fragment.c_str(), label)) return false;
  return initExtra();
}

void PassEffect::deinitGL() {
  deinitExtra();
  program.release();
  triangle.release();
}

void PassEffect::draw(const FrameContext& ctx) {
  beforeDraw(ctx);
  glBindFramebuffer(GL_FRAMEBUFFER, ctx.targetFramebuffer);
  glViewport(0, 0, ctx.width, ctx.height);
  // The output replaces the target's pixels; it is already premultiplied.
  glDisable(GL_BLEND);
  setFrameUniforms(program, ctx, paramCount);
  setExtraUniforms(ctx, program);
  triangle.draw();
}

bool PassEffect::wantsSubject(const float*) {
  return true;
}
void PassEffect::onResume() {}
bool PassEffect::initExtra() {
  return true;
}
void PassEffect::deinitExtra() {}
void PassEffect::beforeDraw(const FrameContext&) {}
void PassEffect::setExtraUniforms(const FrameContext&, ShaderProgram&) {}

}  // namespace fx
