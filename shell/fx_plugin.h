#pragma once
// The object behind every FFGL instance: the parameter table of the current
// effect plus the shell's own "Mix", "Person" and "Edge Soft", and the frame
// flow that drives the effect.
#include <string>
#include <vector>

#include "analysis/analysis_policy.h"
#include "analysis/subject_analyzer.h"
#include "fx/effect_spec.h"
#include "gl/fullscreen_triangle.h"
#include "gl/sampler.h"
#include "gl/shader_program.h"
#include "gl/texture_2d.h"
#include "shell/context_mark.h"
#include "shell/ffgl_plugin.h"
#include "shell/frame_clock.h"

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
  // Live: the plugin's own clock, the newest analysis result.
  FFResult processFrame(const FFGLProcess* record) override;
  // File renders: the host's frame time, the frame's own analysis result.
  FFResult processFrameExact(const FFGLProcess* record, double seconds) override;
  void setBeatInfo(float bpm, float barPhase) override;

  // The frame flow with the clock reading (seconds) and the analysis policy
  // handed in by the face that drives it. Frame-exact, the reading is the
  // frame's own time and the effect runs on it as it is. `input` must be what acceptedInput
  // returned for `record`, after the log flush.
  const FFGLTexture* acceptedInput(const FFGLProcess* record) const;
  FFResult drawFrame(const FFGLProcess& record, const FFGLTexture& input, double clockSeconds,
                     AnalysisPolicy analysisPolicy);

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
  Sampler inputSampler;  // for the host's texture, whatever its own sampling
  bool glReady = false;
  FrameClock clock;
  int64_t frameCounter = 0;

  // GL names belong to the context they were made in. Null: no context could
  // be named at initGL, and only the mark is checked. The mark tells that
  // context from a new one that got the same handle.
  const void* glContext = nullptr;
  ContextMark contextMark;
  bool contextRefusalLogged = false;
  bool onOwnContext();
  bool onForeignContext() const;
};

// Seconds since the process-wide clock origin, taken on first use.
double pluginClockSeconds();

// The plugin factory the library registers.
FFResult createFxPlugin(CFFGLPlugin** instance);
