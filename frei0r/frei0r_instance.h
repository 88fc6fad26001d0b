#pragma once
// One frei0r instance: its own headless GL context, made current around each
// call on whatever thread the host calls from, and the plugin's frame flow
// driven with frames that come and go as bytes.
#include <cstdint>
#include <string>

#include "frei0r/host_caller.h"
#include "frei0r/host_time.h"
#include "gl/fullscreen_triangle.h"
#include "gl/headless_gl.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "gl/texture_2d.h"
#include "shell/fx_plugin.h"

// Seconds spent per part of update, summed over frames. Filled only when
// `measurePhases` is set, which finishes the GL work between the parts.
struct Frei0rPhaseTimes {
  double upload = 0.0;
  double analysisWait = 0.0;
  double draw = 0.0;
  double readBack = 0.0;
  int64_t frames = 0;
};

struct Frei0rInstance {
  int32_t width = 0;
  int32_t height = 0;
  size_t rowBytes = 0;  // from one row's start to the next in the host's frames
  HeadlessGL gl;
  FxPlugin plugin;
  HostTime hostTime;
  Texture2D frameIn;         // the host's frame as given: straight alpha, top row first
  RenderTarget pluginInput;  // upright and premultiplied, as a GL host hands it over
  RenderTarget pluginOutput;
  RenderTarget frameOut;  // straight alpha, top row first, for the read-back
  ShaderProgram toPlugin;
  ShaderProgram fromPlugin;
  FullscreenTriangle triangle;
  bool measurePhases = false;
  Frei0rPhaseTimes phaseTimes;
};

// Null, with the reason in `error`, when the size is unusable, the caller's
// row layout at this width is not known, or GL cannot be set up. The calling
// thread's EGL and GLX bindings are left as they were.
Frei0rInstance* createFrei0rInstance(uint32_t width, uint32_t height, const HostCaller& caller,
                                     std::string* error);

// Releases every GL object on the instance's own context, then the context.
void destroyFrei0rInstance(Frei0rInstance* instance);

// Renders one frame at the host's frame time, with the frame's own person
// mask; both frames are width x height RGBA8888, top row first, rows
// `rowBytes` apart. A frame that cannot be drawn is passed through unchanged.
void updateFrei0rInstance(Frei0rInstance& instance, double time, const uint32_t* inframe,
                          uint32_t* outframe);
