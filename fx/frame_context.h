#pragma once
// Everything an effect draws one frame from. Built by the plugin on its stack
// and valid only during the draw call.
#include <cstdint>

struct SubjectInfo;

struct FrameContext {
  int32_t width = 0;  // output size in pixels
  int32_t height = 0;
  double time = 0.0;  // effect clock, seconds
  double deltaTime = 0.0;
  int64_t frameIndex = 0;  // frames drawn before this one
  float bpm = 120.0f;
  float barPhase = 0.0f;                 // 0 to below 1
  uint32_t inputTexture = 0;             // GL_TEXTURE_2D, premultiplied RGBA
  float inputMaxUV[2] = {1.0f, 1.0f};    // used fraction of the input texture
  uint32_t inputSampler = 0;             // bound with the input; 0: the texture's own
  uint32_t maskTexture = 0;              // person mask in red; white 1x1 without analysis
  bool personMode = false;               // false: treat the whole frame alike
  bool maskIsInputAlpha = false;         // the mask is the input's own alpha
  const SubjectInfo* subject = nullptr;  // never null during a draw
  uint32_t targetFramebuffer = 0;
  const float* params = nullptr;  // the effect's own parameters first
  float mix = 1.0f;
};
