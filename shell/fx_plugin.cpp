// FxPlugin's life and frame flow.
#include "shell/fx_plugin.h"

#include <cmath>

#include "shell/log_relay.h"

FxPlugin::FxPlugin() {
  initParams();
  effect = kCurrentEffect.factory();
}

FxPlugin::~FxPlugin() {}

FFResult FxPlugin::initGL(const FFGLViewport* viewport) {
  flushLog();
  currentViewport = *viewport;
  glReady = false;
  logMessage("%s: GL init failed", kCurrentEffect.displayName);
  return kFFFail;
}

FFResult FxPlugin::deinitGL() {
  glReady = false;
  return kFFSuccess;
}

FFResult FxPlugin::processFrame(const FFGLProcess*) {
  flushLog();
  return kFFFail;
}

void FxPlugin::setBeatInfo(float bpm, float barPhase) {
  if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) beat.bpm = bpm;
  if (std::isfinite(barPhase) && std::fabs(barPhase) < 1e6f) {
    // Beyond 2^23 a float has no fraction left.
    float frac = std::fabs(barPhase) >= 8388608.0f ? 0.0f : barPhase - std::floor(barPhase);
    beat.barPhase = (frac >= 0.0f && frac < 1.0f) ? frac : 0.0f;
  }
}

FFResult createFxPlugin(CFFGLPlugin** instance) {
  *instance = new FxPlugin();
  return kFFSuccess;
}
