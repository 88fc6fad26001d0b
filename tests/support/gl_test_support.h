#pragma once
// Helpers for tests that draw on the headless context: plain GL, independent
// of the toolkit they may be testing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/headless_gl.h"

namespace testsupport {

// The process's context, made by the environment that gl_test_main installs.
// Null when EGL could not be created; glUnavailableReason() then says why.
const HeadlessGL* testGL();
const std::string& glUnavailableReason();

// The gtest environment that owns that context (installed by gl_test_main).
::testing::Environment* makeHeadlessGLEnvironment();

// Base fixture for tests that need GL: skips with the reason when there is
// no context.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// A texture with nearest sampling and clamped edges, rows bottom first,
// uploaded at alignment 1. `format` is the upload format for `internalFormat`
// (GL_RGBA for GL_RGBA8, GL_RED for GL_R8).
uint32_t makeTexture(int width, int height, const std::vector<uint8_t>& pixels,
                     uint32_t internalFormat, uint32_t format);
inline uint32_t makeRgba8Texture(int width, int height, const std::vector<uint8_t>& rgba) {
  return makeTexture(width, height, rgba, 0x8058 /* GL_RGBA8 */, 0x1908 /* GL_RGBA */);
}
void deleteTexture(uint32_t texture);

// An RGBA8 framebuffer to draw into, cleared to transparent black.
struct TestTarget {
  uint32_t framebuffer = 0;
  uint32_t texture = 0;
  int width = 0;
  int height = 0;
};
TestTarget makeTarget(int width, int height);
void releaseTarget(TestTarget& target);

// RGBA8 pixels of a framebuffer, bottom row first. Keeps the current binding.
std::vector<uint8_t> readPixels(uint32_t framebuffer, int width, int height);

// Captures log lines for the lifetime of the object (one at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
};

}  // namespace testsupport
