// A host may unload the plugin once its instances are gone; a library that
// ever ran an analysis worker stays mapped so no worker can outlive its code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/ffgl_host.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/plugin_file.h"

namespace {

bool stillLoaded() {
  return isDynamicLibraryLoaded(testsupport::pluginPath());
}

class PluginPin : public testsupport::GLTest {};

TEST_F(PluginPin, TheLibraryPinsItselfOnceAWorkerHasStarted) {
  LoadedPlugin plugin;
  std::string error;
  ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
  unloadPlugin(plugin);
  ASSERT_FALSE(stillLoaded()) << "nothing pins a library that never analysed";

  ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
  void* instance = instantiate(plugin, FFGLViewport{0, 0, 32, 18});
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(setParam(plugin, instance, 7, 1.0f));  // "AI Person": the worker starts
  std::vector<uint8_t> pixels(32 * 18 * 4, 200);
  const uint32_t input = testsupport::makeRgba8Texture(32, 18, pixels);
  testsupport::TestTarget host = testsupport::makeTarget(32, 18);
  const FFGLTexture texture{32, 18, 32, 18, input};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(processFrame(plugin, instance, &texture, host.framebuffer));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  ASSERT_TRUE(deinstantiate(plugin, instance));
  unloadPlugin(plugin);
  EXPECT_TRUE(stillLoaded());
  testsupport::releaseTarget(host);
  testsupport::deleteTexture(input);
}

}  // namespace
