// A process whose first context is below OpenGL 4.1 (an old driver, a host's
// fallback) and which later makes a 4.1 context: only the old one is refused.
// The old context is an OpenGL ES 3 one on the display the 4.1 context is
// made on afterwards. A desktop context held below 4.1 by
// MESA_GL_VERSION_OVERRIDE is no way to test it: Mesa reads the override
// once per driver screen, which every display of the process shares, and
// from Mesa 25 on that screen outlives eglTerminate, so the override caps
// the later 4.1 context too (EGL_BAD_MATCH).
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/ffgl_host.h"
#include "tests/support/plugin_file.h"
#include "tests/support/egl_contexts.h"

namespace {

using testsupport::GLProfile;
using testsupport::TestContext;

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.emplace_back(line);
}

// An OpenGL ES 3 context on `display`, current; OpenGL stays the bound API.
bool makeCurrentEs3(void* display, TestContext& context) {
  context = TestContext();
  context.display = display;
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  if (eglChooseConfig(display, configAttribs, &config, 1, &count) && count > 0)
    context.context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  const bool current = context.context && testsupport::makeCurrent(context);
  eglBindAPI(EGL_OPENGL_API);
  return current;
}

TEST(OldContext, IsRefusedWithALineAndALater41ContextStillWorks) {
  LoadedPlugin plugin;
  std::string error;
  ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
  ASSERT_NE(plugin.setLogCallback, nullptr);
  plugin.setLogCallback(captureLine);
  const FFGLViewport viewport{0, 0, 32, 18};

  void* display = testsupport::openTestDisplay(&error);
  ASSERT_NE(display, nullptr) << error;
  TestContext old;
  if (!makeCurrentEs3(display, old)) GTEST_SKIP() << "no OpenGL ES 3 context here";
  EXPECT_EQ(instantiate(plugin, viewport), nullptr);
  testsupport::releaseCurrent(old);
  testsupport::destroyTestContext(old);

  TestContext current;
  ASSERT_TRUE(
      testsupport::makeTestContext(current, display, GLProfile::Core, 4, 1, nullptr, &error))
      << error;
  ASSERT_TRUE(testsupport::makeCurrent(current));
  void* instance = instantiate(plugin, viewport);
  EXPECT_NE(instance, nullptr) << "the old context must not spoil the process";
  if (instance) {
    EXPECT_TRUE(deinstantiate(plugin, instance));
  }

  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(gLinesMutex);
    lines = gLines;
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("OpenGL 4.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("OpenGL ES 3."), std::string::npos)
      << lines[0] << ": names the version found";
  EXPECT_EQ(lines[1], "Vyr FX Threshold: GL init failed");

  unloadPlugin(plugin);
  testsupport::destroyTestContext(current);
  testsupport::closeTestDisplay(display);
}

}  // namespace
