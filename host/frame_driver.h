#pragma once
// One plugin instance on a GL context of ours, fed frame by frame the way a
// host does: upload the input, send tempo and time, bind our framebuffer,
// call process, read back. Used by vyr-render, the soak, the benchmarks and
// the tests that drive the plugin file.
#include <cstdint>
#include <string>

#include "host/ffgl_host.h"
#include "host/gl_pixels.h"

struct FrameDriver {
  const LoadedPlugin* plugin = nullptr;
  void* instance = nullptr;
  int inputWidth = 0;  // the input texture keeps its size across resizes
  int inputHeight = 0;
  int width = 0;  // the viewport and the output
  int height = 0;
  uint32_t inputTexture = 0;
  uint32_t outputTexture = 0;
  uint32_t framebuffer = 0;
  bool sendsTime = false;   // the plugin asked for host time (capability 5)
  bool frameExact = false;  // frames go through the frame-exact entry
  float bpm = 120.0f;
};

// Needs a GL context current. Makes the textures and the framebuffer and
// instantiates with a full viewport. Parameters are the caller's to send
// (setParam on driver.plugin and driver.instance).
bool openFrameDriver(FrameDriver& driver, const LoadedPlugin& plugin, int width, int height,
                     float bpm, std::string* error);
// Frames from now on go through the plugin's frame-exact entry: each drawn
// with its own analysis, on the clock `seconds` of sendFrame. False, and
// frames stay live, when the plugin has no such entry.
bool useFrameExact(FrameDriver& driver);
// A new viewport and output size, as a host's window resize; the input
// texture stays as it is.
bool resizeFrameDriver(FrameDriver& driver, int width, int height, std::string* error);
// Premultiplied, bottom row first (GL pixels), inputWidth x inputHeight.
void uploadFrameInput(FrameDriver& driver, const Picture& glPixels);
// Tempo (a bar of four beats), host time when the plugin takes it, then one
// process call into our framebuffer (the frame-exact entry after
// useFrameExact). `seconds` is the host's time for this frame, 0 or more for
// a frame-exact one. False when the process call fails; `failedCalls` (may
// be null) counts every failed call, tempo and time included.
bool sendFrame(FrameDriver& driver, double seconds, int* failedCalls);
// The output, premultiplied with the bottom row first.
void readFrameOutput(const FrameDriver& driver, Picture* output);
// Upload, send and read back in one step.
bool renderFrame(FrameDriver& driver, const Picture& glInput, double seconds, Picture* glOutput,
                 std::string* error);
void closeFrameDriver(FrameDriver& driver);

// The largest width or height of a frame the current context can hold.
int maxFrameSide();
