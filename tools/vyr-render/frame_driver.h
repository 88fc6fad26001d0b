#pragma once
// One plugin instance on the headless context, fed frame by frame the way a
// host does: upload the input, bind our framebuffer, call process, read back.
#include <cstdint>
#include <string>
#include <vector>

#include "host/ffgl_host.h"
#include "tools/vyr-render/param_values.h"
#include "tools/vyr-render/picture.h"

struct FrameDriver {
  const LoadedPlugin* plugin = nullptr;
  void* instance = nullptr;
  int width = 0;
  int height = 0;
  uint32_t inputTexture = 0;
  uint32_t outputTexture = 0;
  uint32_t framebuffer = 0;
  bool sendsTime = false;  // the plugin asked for host time (capability 5)
  float bpm = 120.0f;
};

// Needs the headless context current. Makes the textures and the framebuffer,
// instantiates with a full viewport and sends the parameter values.
bool openFrameDriver(FrameDriver& driver, const LoadedPlugin& plugin, int width, int height,
                     const std::vector<ResolvedParam>& params, float bpm, std::string* error);
// `input` and `output` are premultiplied with the bottom row first (GL pixels).
// `seconds` is the host's time for this frame, used for tempo and host time.
bool renderFrame(FrameDriver& driver, const Picture& input, double seconds, Picture* output,
                 std::string* error);
void closeFrameDriver(FrameDriver& driver);
