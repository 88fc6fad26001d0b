#pragma once
// An effect made of one full-screen pass: the shared texts wrapped around the
// effect's own body. Effects that need more override the four hooks. `label`
// names the effect in shader messages; the first `paramCount` of the frame's
// parameters are the effect's own and reach the shader as uP.
#include <cstdint>

#include "fx/effect.h"
#include "gl/fullscreen_triangle.h"
#include "gl/shader_program.h"

namespace fx {

class PassEffect : public Effect {
 public:
  PassEffect(const char* body, const char* label, int32_t paramCount)
      : body(body), label(label), paramCount(paramCount) {}

  bool initGL() override;
  void deinitGL() override;
  void draw(const FrameContext& ctx) override;
  bool wantsSubject(const float* params) override;
  void onResume() override;

  virtual bool initExtra();
  virtual void deinitExtra();
  virtual void beforeDraw(const FrameContext& ctx);
  virtual void setExtraUniforms(const FrameContext& ctx, ShaderProgram& program);

  const char* body;   // static text, not owned
  const char* label;  // static text, not owned
  int32_t paramCount;
  ShaderProgram program;
  FullscreenTriangle triangle;
};

}  // namespace fx
