// A process whose first context is below OpenGL 4.1 (an old driver, a host's
// fallback) and which later makes a 4.1 context: only the old one is refused.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Mesa reads the version override each time a display is initialised.
bool openContext(const char* versionOverride, int major, int minor, void** display,
                 TestContext& context, std::string* error) {
  if (versionOverride)
    setenv("MESA_GL_VERSION_OVERRIDE", versionOverride, 1);
  else
    unsetenv("MESA_GL_VERSION_OVERRIDE");
  *display = testsupport::openTestDisplay(error);
  unsetenv("MESA_GL_VERSION_OVERRIDE");
  return *display &&
         testsupport::makeTestContext(context, *display, GLProfile::Core, major, minor, nullptr,
                                      error) &&
         testsupport::makeCurrent(context);
}

TEST(OldContext, IsRefusedWithALineAndALater41ContextStillWorks) {
  LoadedPlugin plugin;
  std::string error;
  ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
  ASSERT_NE(plugin.setLogCallback, nullptr);
  plugin.setLogCallback(captureLine);
  const FFGLViewport viewport{0, 0, 32, 18};

  void* display = nullptr;
  TestContext old;
  if (!openContext("3.3", 3, 3, &display, old, &error)) GTEST_SKIP() << error;
  EXPECT_EQ(instantiate(plugin, viewport), nullptr);
  testsupport::destroyTestContext(old);
  testsupport::closeTestDisplay(display);

  TestContext current;
  ASSERT_TRUE(openContext(nullptr, 4, 1, &display, current, &error)) << error;
  void* instance = instantiate(plugin, viewport);
  EXPECT_NE(instance, nullptr) << "the 3.3 context must not spoil the process";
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
  EXPECT_NE(lines[0].find("3.3"), std::string::npos) << lines[0] << ": names the version found";
  EXPECT_EQ(lines[1], "Vyr FX Threshold: GL init failed");

  unloadPlugin(plugin);
  testsupport::destroyTestContext(current);
  testsupport::closeTestDisplay(display);
}

}  // namespace
