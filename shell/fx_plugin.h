#pragma once
// The object behind every FFGL instance: the parameter table of the current
// effect plus the shell's own "Mix", "Person" and "Edge Soft", and the frame
// flow that drives the effect.
#include <string>
#include <vector>

#include "analysis/subject_analyzer.h"
#include "fx/effect_spec.h"
#include "gl/fullscreen_triangle.h"
#include "gl/shader_program.h"
#include "gl/texture_2d.h"
#include "shell/ffgl_plugin.h"

class FxPlugin : public CFFGLPlugin {
 public:
  FxPlugin();
  ~FxPlugin() override;

  FFResult initGL(const FFGLViewport* viewport) override;
  FFResult deinitGL() override;
  const char* getParamDisplay(uint32_t index) override;
  FFResult setParamValue(uint32_t index, float value) override;
  FFResult setParamText(uint32_t index, const char* text) override;
  float getParamValue(uint32_t index) override;
  const char* getParamText(uint32_t index) override;
  FFResult processFrame(const FFGLProcess* record) override;
  void setBeatInfo(float bpm, float barPhase) override;

  // Parameter model.
  void initParams();
  int effectParamCount = 0;
  int mixIndex = -1;
  int personIndex = -1;
  int edgeSoftIndex = -1;
  std::vector<float> paramValues;
  std::vector<std::string> paramTexts;
  std::vector<ParamSpec> paramSpecs;
  char displayText[128] = {};

  // Frame flow.
  fx::Effect* effect = nullptr;
  SubjectAnalyzer analyzer;
  ShaderProgram copyProgram;
  FullscreenTriangle triangle;
  bool bypassed = false;
  Texture2D whiteMask;
  bool glReady = false;
  double timeBase = -1.0;  // clock reading at which the effect's time is 0
  double lastTime = -1.0;  // clock reading of the previous frame
  int64_t frameCounter = 0;
};

// Seconds since the process-wide clock origin, taken on first use.
double pluginClockSeconds();

// The plugin factory the library registers.
FFResult createFxPlugin(CFFGLPlugin** instance);
