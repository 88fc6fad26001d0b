#include "tests/support/gl_test_support.h"

#include <GL/glew.h>

#include <cstdio>
#include <mutex>

#include "core/log_relay.h"

namespace testsupport {

namespace {

HeadlessGL gContext;
bool gReady = false;
std::string gReason = "GL test environment not installed (link vyr_gl_test_main)";

std::mutex gLogMutex;
std::vector<std::string> gLogLines;

void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLines.emplace_back(line);
}

}  // namespace

// Made once per process, before the first test, released after the last.
class HeadlessGLEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    gReady = createHeadlessGL(gContext, &error);
    gReason = gReady ? std::string() : "no headless GL context: " + error;
    if (!gReady) fprintf(stderr, "%s\n", gReason.c_str());
  }
  void TearDown() override {
    destroyHeadlessGL(gContext);
    gReady = false;
  }
};

::testing::Environment* makeHeadlessGLEnvironment() {
  return new HeadlessGLEnvironment();
}

const HeadlessGL* testGL() {
  return gReady ? &gContext : nullptr;
}
const std::string& glUnavailableReason() {
  return gReason;
}

void GLTest::SetUp() {
  if (!testGL()) GTEST_SKIP() << glUnavailableReason();
}

uint32_t makeTexture(int width, int height, const std::vector<uint8_t>& pixels,
                     uint32_t internalFormat, uint32_t format) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
               GL_UNSIGNED_BYTE, pixels.empty() ? nullptr : pixels.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void deleteTexture(uint32_t texture) {
  if (texture) glDeleteTextures(1, &texture);
}

TestTarget makeTarget(int width, int height) {
  TestTarget target;
  target.width = width;
  target.height = height;
  target.texture = makeTexture(width, height, {}, GL_RGBA8, GL_RGBA);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &target.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return target;
}

void releaseTarget(TestTarget& target) {
  if (target.framebuffer) glDeleteFramebuffers(1, &target.framebuffer);
  deleteTexture(target.texture);
  target = TestTarget();
}

std::vector<uint8_t> readPixels(uint32_t framebuffer, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return pixels;
}

LogCapture::LogCapture() {
  // Lines written on the flushing thread reach the callback at once.
  flushLog();
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.clear();
  }
  setHostLogCallback(captureLine);
}

LogCapture::~LogCapture() {
  setHostLogCallback(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLogLines;
}

}  // namespace testsupport
