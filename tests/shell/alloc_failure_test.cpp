// Out of memory inside the plugin: no C++ exception may reach the host
// through plugMain, whichever allocation fails, and the plugin works on once
// memory is back.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/ffgl_host.h"
#include "tests/support/plugin_file.h"
#include "tests/support/gl_test_support.h"

namespace {

// Armed on one thread only: the analysis worker and Mesa's threads allocate
// as they like. Only allocations made by the plugin's own code can fail, so
// that no exception is thrown into a library built without them.
thread_local long tFailAt = -1;     // index of the plugin allocation that fails; -1: none
thread_local size_t tFailFrom = 0;  // or: every plugin allocation of this size or more
thread_local long tSeen = 0;        // plugin allocations while armed

bool fromPlugin(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "VyrFXThreshold");
}

using NewFunction = void* (*)(size_t);

// The operator new this one stands in front of (the C++ library's, or a
// sanitizer's): memory comes from it, so every delete matches.
void* allocate(size_t n, void* caller, const char* symbol, std::atomic<NewFunction>& next) {
  if ((tFailAt >= 0 || tFailFrom > 0) && fromPlugin(caller)) {
    if (tFailAt >= 0 && tSeen++ == tFailAt) throw std::bad_alloc();
    if (tFailFrom > 0 && n >= tFailFrom) throw std::bad_alloc();
  }
  NewFunction forward = next.load();
  if (!forward) {
    forward = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, symbol));
    next.store(forward);
  }
  return forward(n);
}

std::atomic<NewFunction> gNextNew{nullptr};
std::atomic<NewFunction> gNextNewArray{nullptr};

}  // namespace

void* operator new(size_t n) {
  return allocate(n, __builtin_return_address(0), "_Znwm", gNextNew);
}
void* operator new[](size_t n) {
  return allocate(n, __builtin_return_address(0), "_Znam", gNextNewArray);
}

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPerson = 7;
constexpr int kWidth = 32;
constexpr int kHeight = 18;

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.emplace_back(line);
}

class AllocFailure : public testsupport::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
    plugin.setLogCallback(captureLine);
    std::vector<uint8_t> pixels(kWidth * kHeight * 4, 180);
    input = testsupport::makeRgba8Texture(kWidth, kHeight, pixels);
    host = testsupport::makeTarget(kWidth, kHeight);
    texture = FFGLTexture{kWidth, kHeight, kWidth, kHeight, input};
  }
  void TearDown() override {
    tFailAt = -1;
    tFailFrom = 0;
    if (plugin.plugMain) unloadPlugin(plugin);
    testsupport::releaseTarget(host);
    testsupport::deleteTexture(input);
  }

  bool frame(void* instance) {
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    return processFrame(plugin, instance, &texture, host.framebuffer);
  }

  // A host's whole use of one instance. Counts exceptions that reached it.
  int useOnce() {
    int escaped = 0;
    void* instance = nullptr;
    try {
      instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
    } catch (...) {
      ++escaped;
    }
    if (!instance) return escaped;
    const auto call = [&](auto&& f) {
      try {
        f();
      } catch (...) {
        ++escaped;
      }
    };
    call([&] { setParam(plugin, instance, kPerson, 1.0f); });
    for (int i = 0; i < 3; ++i) call([&] { frame(instance); });
    call([&] { paramDisplay(plugin, instance, 0); });
    call([&] { deinstantiate(plugin, instance); });
    return escaped;
  }

  LoadedPlugin plugin;
  uint32_t input = 0;
  testsupport::TestTarget host;
  FFGLTexture texture{};
};

// The read-back of an analysis picture is copied for the worker; without
// memory for the copy the frame still draws and the worker gets nothing.
TEST_F(AllocFailure, ACopyOfAReadBackThatFindsNoMemoryIsDropped) {
  void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(setParam(plugin, instance, kPerson, 1.0f));
  tFailFrom = 64 * 1024;  // an analysis picture is 256x144x4 bytes
  for (int i = 0; i < 20; ++i) {
    bool drawn = false;
    EXPECT_NO_THROW(drawn = frame(instance)) << "frame " << i;
    EXPECT_TRUE(drawn) << "frame " << i;
    std::this_thread::sleep_for(10ms);
  }
  tFailFrom = 0;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(frame(instance)) << "memory is back";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(deinstantiate(plugin, instance));
  std::lock_guard<std::mutex> lock(gLinesMutex);
  EXPECT_EQ(gLines.size(), 1u) << "said once";
}

// Each allocation the plugin makes in a host's use of an instance fails in
// turn, once.
TEST_F(AllocFailure, NoExceptionReachesTheHostWhicheverAllocationFails) {
  tFailAt = 1L << 30;  // count only
  tSeen = 0;
  ASSERT_EQ(useOnce(), 0);
  const long allocations = tSeen;
  tFailAt = -1;
  ASSERT_GT(allocations, 10);

  for (long k = 0; k < allocations; ++k) {
    tSeen = 0;
    tFailAt = k;
    const int escaped = useOnce();
    tFailAt = -1;
    EXPECT_EQ(escaped, 0) << "allocation " << k << " of " << allocations;
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0) << "allocation " << k;
  }
  EXPECT_EQ(useOnce(), 0);
  void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
  ASSERT_NE(instance, nullptr) << "works once memory is back";
  EXPECT_TRUE(frame(instance));
  EXPECT_TRUE(deinstantiate(plugin, instance));
  RecordProperty("allocations", std::to_string(allocations));
}

}  // namespace
