// The plugin file driven as hosts with more than one GL context drive it:
// previews on a second thread with its own context, a context remade after a
// display change, a share group; and the host's GL state across frames.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <EGL/egl.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/ffgl_host.h"
#include "tests/support/plugin_file.h"
#include "tests/support/egl_contexts.h"
#include "tests/support/gl_test_support.h"

// The plugin asks the host's window system for the current context, and
// this program answers first (it exports the name): a context can be given
// another's handle, as a driver may when it reuses freed memory.
namespace {
struct HandleAlias {
  std::atomic<void*> from{nullptr};
  std::atomic<void*> to{nullptr};
};
HandleAlias gHandleAlias;
}  // namespace

extern "C" __attribute__((visibility("default"))) void* eglGetCurrentContext() {
  using Get = void* (*)();
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "eglGetCurrentContext"));
  void* current = real ? real() : nullptr;
  if (current && current == gHandleAlias.from.load()) return gHandleAlias.to.load();
  return current;
}

namespace {

using namespace std::chrono_literals;
using testsupport::GLProfile;
using testsupport::TestContext;

constexpr uint32_t kMix = 6;
constexpr uint32_t kPerson = 7;
constexpr int kWidth = 32;
constexpr int kHeight = 18;

std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.emplace_back(line);
}
std::vector<std::string> capturedLines() {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  return gLines;
}
int linesContaining(const char* text) {
  int n = 0;
  for (const std::string& line : capturedLines()) n += line.find(text) != std::string::npos;
  return n;
}

std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = static_cast<uint8_t>(y * 14);
      p[2] = static_cast<uint8_t>(255 - x * 4);
      p[3] = 255;
    }
  return pixels;
}

GLuint boundVertexArray() {
  GLint bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  return static_cast<GLuint>(bound);
}

// What a host keeps for one effect slot on the context current on this thread.
struct Slot {
  std::vector<uint8_t> pixels = gradient(kWidth, kHeight);
  uint32_t input = 0;
  testsupport::TestTarget host;
  FFGLTexture texture{};
  void make() {
    input = testsupport::makeRgba8Texture(kWidth, kHeight, pixels);
    host = testsupport::makeTarget(kWidth, kHeight);
    texture = FFGLTexture{kWidth, kHeight, kWidth, kHeight, input};
  }
  void release() {
    testsupport::releaseTarget(host);
    testsupport::deleteTexture(input);
  }
  bool frame(const LoadedPlugin& plugin, void* instance) {
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    return processFrame(plugin, instance, &texture, host.framebuffer);
  }
  std::vector<uint8_t> output() const {
    return testsupport::readPixels(host.framebuffer, kWidth, kHeight);
  }
};

class StartBarrier {
 public:
  explicit StartBarrier(int count) : waiting(count) {}
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex);
    if (--waiting == 0) opened.notify_all();
    opened.wait(lock, [this] { return waiting == 0; });
  }

 private:
  std::mutex mutex;
  std::condition_variable opened;
  int waiting;
};

class HostContexts : public testsupport::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    std::string error;
    ASSERT_TRUE(loadPlugin(plugin, testsupport::pluginPath(), &error)) << error;
    {
      std::lock_guard<std::mutex> lock(gLinesMutex);
      gLines.clear();
    }
    if (plugin.setLogCallback) plugin.setLogCallback(captureLine);
    mainContext = TestContext{testsupport::testGL()->display, testsupport::testGL()->context};
  }
  void TearDown() override {
    if (plugin.plugMain) unloadPlugin(plugin);
    if (testsupport::testGL()) testsupport::makeCurrent(mainContext);
  }

  LoadedPlugin plugin;
  TestContext mainContext;
};

// Hosts render previews on a second thread with a context of its own; both
// threads start at once, so the first calls of the process race each other.
class TwoThreads : public HostContexts, public ::testing::WithParamInterface<GLProfile> {};

TEST_P(TwoThreads, EachDrivesItsOwnInstancesOnItsOwnContext) {
  TestContext contexts[2];
  std::string error;
  for (TestContext& context : contexts)
    ASSERT_TRUE(testsupport::makeTestContext(context, mainContext.display, GetParam(), 4, 5,
                                             nullptr, &error))
        << error;

  StartBarrier barrier(2);
  bool bypassExact[2] = {false, false};
  int effectFrames[2] = {0, 0};
  bool instantiated[2] = {false, false};
  // These threads only make their contexts current: OpenGL ES stays their
  // bound API, and a host's next context there is made for the API it bound.
  EGLenum apiGiven[2] = {0, 0}, apiLeft[2] = {0, 0};
  int apiChanges[2] = {0, 0};
  auto host = [&](int index) {
    if (!testsupport::makeCurrent(contexts[index])) return;
    apiGiven[index] = eglQueryAPI();
    auto checkApi = [&] { apiChanges[index] += eglQueryAPI() != apiGiven[index]; };
    Slot slot;
    slot.make();
    barrier.arriveAndWait();
    // The first calls of the process, on both threads at once.
    std::vector<HostParam> params;
    std::string error;
    if (pluginInitialise(plugin) && pluginParams(plugin, &params, &error) && params.size() == 9) {
      void* instance =
          instantiate(plugin, FFGLViewport{0, 0, static_cast<uint32_t>(kWidth), kHeight});
      instantiated[index] = instance != nullptr;
      checkApi();
      if (instance) {
        setParam(plugin, instance, kMix, 0.0f);
        bypassExact[index] = slot.frame(plugin, instance) && slot.output() == slot.pixels;
        checkApi();
        setParam(plugin, instance, kMix, 1.0f);
        setParam(plugin, instance, kPerson, static_cast<float>(index));  // Auto, AI Person
        for (int i = 0; i < 6; ++i) {
          effectFrames[index] += slot.frame(plugin, instance) && slot.output() != slot.pixels;
          checkApi();
          std::this_thread::sleep_for(5ms);
        }
        deinstantiate(plugin, instance);
        checkApi();
        apiLeft[index] = eglQueryAPI();
      }
    }
    slot.release();
    testsupport::releaseCurrent(contexts[index]);
  };
  std::thread first(host, 0), second(host, 1);
  first.join();
  second.join();
  for (TestContext& context : contexts) testsupport::destroyTestContext(context);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(instantiated[i]);
    EXPECT_TRUE(bypassExact[i]) << "the bypass copies the input exactly";
    EXPECT_EQ(effectFrames[i], 6) << "every effect frame drew";
    EXPECT_EQ(apiGiven[i], static_cast<EGLenum>(EGL_OPENGL_ES_API));
    EXPECT_EQ(apiChanges[i], 0) << "calls after which the thread's bound EGL API differed";
    EXPECT_EQ(apiLeft[i], apiGiven[i]) << std::hex << "0x" << apiLeft[i];
  }
  EXPECT_EQ(capturedLines(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Profiles, TwoThreads,
                         ::testing::Values(GLProfile::Core, GLProfile::Compatibility),
                         [](const ::testing::TestParamInfo<GLProfile>& info) {
                           return info.param == GLProfile::Core ? "Core" : "Compatibility";
                         });

// Objects a host owns on its context, each with contents to check.
struct HostObjects {
  static constexpr int kEach = 8;
  GLuint textures[kEach] = {};
  GLuint framebuffers[kEach] = {};
  GLuint vertexArrays[kEach] = {};
  GLuint buffers[kEach] = {};

  static std::vector<uint8_t> textureBytes(int i) {
    return std::vector<uint8_t>(4 * 4 * 4, 10 + i);
  }
  static std::vector<uint8_t> bufferBytes(int i) { return std::vector<uint8_t>(64, 100 + i); }

  void make() {
    glGenTextures(kEach, textures);
    glGenFramebuffers(kEach, framebuffers);
    glGenVertexArrays(kEach, vertexArrays);
    glGenBuffers(kEach, buffers);
    for (int i = 0; i < kEach; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   textureBytes(i).data());
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
      glBindVertexArray(vertexArrays[i]);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[i]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, 64, bufferBytes(i).data(), GL_STATIC_DRAW);
      glBindVertexArray(0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Empty when every object is there with its contents.
  std::string damage() const {
    std::string found;
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(i);
      if (!glIsTexture(textures[i])) {
        found += " texture" + n + " gone";
      } else {
        std::vector<uint8_t> bytes(4 * 4 * 4);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (bytes != textureBytes(i)) found += " texture" + n + " overwritten";
      }
      if (!glIsFramebuffer(framebuffers[i])) {
        found += " framebuffer" + n + " gone";
      } else {
        GLint attached = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (static_cast<GLuint>(attached) != textures[i]) found += " framebuffer" + n + " changed";
      }
      if (!glIsVertexArray(vertexArrays[i])) {
        found += " vertex array" + n + " gone";
      } else {
        GLint elements = 0;
        glBindVertexArray(vertexArrays[i]);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
        glBindVertexArray(0);
        if (static_cast<GLuint>(elements) != buffers[i]) found += " vertex array" + n + " changed";
      }
      if (!glIsBuffer(buffers[i])) {
        found += " buffer" + n + " gone";
      } else {
        std::vector<uint8_t> bytes(64);
        glBindBuffer(GL_COPY_READ_BUFFER, buffers[i]);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, 64, bytes.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        if (bytes != bufferBytes(i)) found += " buffer" + n + " overwritten";
      }
    }
    return found;
  }
};

// A host that remade its context (a display change, going fullscreen) and
// carries on with the instances it has. GL names mean nothing in the new
// context, or, in a share group, the container objects are the host's.
class ForeignContext : public HostContexts, public ::testing::WithParamInterface<bool> {};

TEST_P(ForeignContext, FramesAreRefusedAndTheHostsObjectsStayIntact) {
  const bool shared = GetParam();
  Slot own;
  own.make();
  void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(setParam(plugin, instance, kPerson, 1.0f));  // AI Person: all of its objects
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(own.frame(plugin, instance));
    std::this_thread::sleep_for(20ms);
  }

  TestContext other;
  std::string error;
  ASSERT_TRUE(testsupport::makeTestContext(other, mainContext.display, GLProfile::Core, 4, 5,
                                           shared ? &mainContext : nullptr, &error))
      << error;
  ASSERT_TRUE(testsupport::makeCurrent(other));
  Slot there;
  there.make();
  HostObjects objects;
  objects.make();
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_EQ(objects.damage(), "");

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(there.frame(plugin, instance)) << "frame " << i;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "nothing left for the host";
  EXPECT_EQ(objects.damage(), "");
  EXPECT_EQ(linesContaining("not the one it was made on"), 1) << "said once per instance";

  // Back on its own context it draws again.
  ASSERT_TRUE(testsupport::makeCurrent(mainContext));
  EXPECT_TRUE(own.frame(plugin, instance));
  ASSERT_TRUE(testsupport::makeCurrent(other));
  EXPECT_FALSE(there.frame(plugin, instance));
  EXPECT_EQ(linesContaining("not the one it was made on"), 1);

  // Deinstantiated here: the host's objects that share its names survive.
  EXPECT_TRUE(deinstantiate(plugin, instance));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(objects.damage(), "");
  EXPECT_EQ(linesContaining("left to the context they were made on"), 1);

  there.release();
  testsupport::makeCurrent(mainContext);
  testsupport::destroyTestContext(other);
  own.release();
}

INSTANTIATE_TEST_SUITE_P(ShareGroups, ForeignContext, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Shared" : "Unshared";
                         });

// A host that destroys its context under a live instance and makes a new
// one can get the old handle back: the handle alone cannot tell them apart.
TEST_F(HostContexts, AContextRemadeAtTheSameHandleIsNotTakenForTheOldOne) {
  std::string error;
  TestContext old;
  ASSERT_TRUE(testsupport::makeTestContext(old, mainContext.display, GLProfile::Core, 4, 5, nullptr,
                                           &error))
      << error;
  ASSERT_TRUE(testsupport::makeCurrent(old));
  Slot own;
  own.make();
  void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(setParam(plugin, instance, kPerson, 1.0f));  // AI Person: all of its objects
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(own.frame(plugin, instance));
    std::this_thread::sleep_for(20ms);
  }

  // The display change: the old context goes, with every object in it.
  const void* oldHandle = old.context;
  ASSERT_TRUE(testsupport::makeCurrent(mainContext));
  testsupport::destroyTestContext(old);
  // New contexts are kept until one has the old handle: the allocator may
  // hand the freed memory to one of the next few. Where it does not (the
  // test run here never saw it), the new context is given the old handle as
  // the plugin sees it.
  std::vector<TestContext> others;
  TestContext remade;
  for (int attempt = 0; attempt < 10 && !remade.context; ++attempt) {
    TestContext made;
    ASSERT_TRUE(testsupport::makeTestContext(made, mainContext.display, GLProfile::Core, 4, 5,
                                             nullptr, &error))
        << error;
    if (made.context == oldHandle)
      remade = made;
    else
      others.push_back(made);
  }
  if (!remade.context) {
    remade = others.back();
    others.pop_back();
    gHandleAlias.from = remade.context;
    gHandleAlias.to = const_cast<void*>(oldHandle);
  }
  for (TestContext& other : others) testsupport::destroyTestContext(other);

  ASSERT_TRUE(testsupport::makeCurrent(remade));
  Slot there;
  there.make();
  HostObjects objects;
  objects.make();
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_EQ(objects.damage(), "");

  // The host's own vertex array stays bound, while its others carry the
  // names of the old context's objects, the mark's (the first) among them.
  const GLuint hostVertexArray = objects.vertexArrays[HostObjects::kEach - 1];
  glBindVertexArray(hostVertexArray);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(there.frame(plugin, instance)) << "frame " << i;
    EXPECT_EQ(boundVertexArray(), hostVertexArray) << "frame " << i;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "nothing left for the host";
  EXPECT_EQ(objects.damage(), "");
  EXPECT_EQ(linesContaining("not the one it was made on"), 1);

  glBindVertexArray(hostVertexArray);
  EXPECT_TRUE(deinstantiate(plugin, instance));
  EXPECT_EQ(boundVertexArray(), hostVertexArray) << "after deinstantiation";
  glBindVertexArray(0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(objects.damage(), "") << "deinstantiation deleted the host's objects";
  EXPECT_EQ(linesContaining("left to the context they were made on"), 1);

  there.release();
  gHandleAlias.from = nullptr;
  testsupport::makeCurrent(mainContext);
  testsupport::destroyTestContext(remade);
}

// The mark is a vertex array with a divisor no host would pick, but a host's
// own vertex array can still carry the same name and divisor: the window
// system's handle is what tells another context from the instance's own, on
// a thread that bound OpenGL and on one that kept EGL's default, OpenGL ES.
class LookalikeMark : public HostContexts, public ::testing::WithParamInterface<bool> {};

TEST_P(LookalikeMark, AContextWithAVertexArrayLikeTheMarkIsStillAnother) {
  TestContext ownContext, other;
  std::string error;
  for (TestContext* context : {&ownContext, &other})
    ASSERT_TRUE(testsupport::makeTestContext(*context, mainContext.display, GLProfile::Core, 4, 5,
                                             nullptr, &error))
        << error;
  std::thread([&] {
    if (GetParam()) eglBindAPI(EGL_OPENGL_API);
    ASSERT_TRUE(testsupport::makeCurrent(ownContext));
    Slot own;
    own.make();
    void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(own.frame(plugin, instance));
    // The mark, found as any code on the context could find it.
    constexpr GLuint kMarkAttribute = 15;
    GLuint markName = 0;
    GLint markDivisor = 0;
    for (GLuint name = 1; name < 4096 && !markName; ++name) {
      if (!glIsVertexArray(name)) continue;
      glBindVertexArray(name);
      glGetVertexAttribiv(kMarkAttribute, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &markDivisor);
      if (markDivisor != 0) markName = name;
    }
    glBindVertexArray(0);
    ASSERT_NE(markName, 0u) << "no vertex array with a divisor on attribute 15";

    ASSERT_TRUE(testsupport::makeCurrent(other));
    std::vector<GLuint> lookalikes(markName);
    glGenVertexArrays(static_cast<GLsizei>(markName), lookalikes.data());
    ASSERT_EQ(lookalikes.back(), markName) << "a new context names its vertex arrays from 1";
    glBindVertexArray(markName);
    glVertexAttribDivisor(kMarkAttribute, static_cast<GLuint>(markDivisor));
    glBindVertexArray(0);
    Slot there;
    there.make();

    EXPECT_FALSE(there.frame(plugin, instance));
    EXPECT_EQ(linesContaining("not the one it was made on"), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "nothing left for the host";

    there.release();
    glDeleteVertexArrays(static_cast<GLsizei>(markName), lookalikes.data());
    ASSERT_TRUE(testsupport::makeCurrent(ownContext));
    EXPECT_TRUE(own.frame(plugin, instance)) << "its own context still draws";
    EXPECT_TRUE(deinstantiate(plugin, instance));
    own.release();
    testsupport::releaseCurrent(ownContext);
  }).join();
  testsupport::destroyTestContext(other);
  testsupport::destroyTestContext(ownContext);
}

INSTANTIATE_TEST_SUITE_P(HostThreadApis, LookalikeMark, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OpenGLBound" : "OpenGLESBound";
                         });

// Every piece of state a host can set and the plugin has no reason to keep,
// as glGet reports it. Host defaults the FFGL host hands over are included:
// they must come back as they were given.
struct HostState {
  std::vector<double> values;
  std::vector<std::string> names;

  void add(const char* name, GLenum pname, int count) {
    GLdouble v[4] = {};
    glGetDoublev(pname, v);
    for (int i = 0; i < count; ++i) {
      values.push_back(v[i]);
      names.push_back(count > 1 ? std::string(name) + "[" + std::to_string(i) + "]" : name);
    }
  }
  void enabled(const char* name, GLenum cap) {
    values.push_back(glIsEnabled(cap));
    names.push_back(name);
  }

  static HostState read() {
    HostState s;
    s.add("clear colour", GL_COLOR_CLEAR_VALUE, 4);
    s.add("clear depth", GL_DEPTH_CLEAR_VALUE, 1);
    s.add("clear stencil", GL_STENCIL_CLEAR_VALUE, 1);
    s.add("viewport", GL_VIEWPORT, 4);
    s.add("scissor box", GL_SCISSOR_BOX, 4);
    s.add("blend colour", GL_BLEND_COLOR, 4);
    s.add("blend src rgb", GL_BLEND_SRC_RGB, 1);
    s.add("blend dst rgb", GL_BLEND_DST_RGB, 1);
    s.add("blend src alpha", GL_BLEND_SRC_ALPHA, 1);
    s.add("blend dst alpha", GL_BLEND_DST_ALPHA, 1);
    s.add("blend equation", GL_BLEND_EQUATION_RGB, 1);
    s.add("colour mask", GL_COLOR_WRITEMASK, 4);
    s.add("depth func", GL_DEPTH_FUNC, 1);
    s.add("depth mask", GL_DEPTH_WRITEMASK, 1);
    s.add("cull face mode", GL_CULL_FACE_MODE, 1);
    s.add("front face", GL_FRONT_FACE, 1);
    s.add("stencil func", GL_STENCIL_FUNC, 1);
    s.add("stencil ref", GL_STENCIL_REF, 1);
    s.add("stencil writemask", GL_STENCIL_WRITEMASK, 1);
    s.add("polygon offset factor", GL_POLYGON_OFFSET_FACTOR, 1);
    s.add("line width", GL_LINE_WIDTH, 1);
    s.add("point size", GL_POINT_SIZE, 1);
    s.add("provoking vertex", GL_PROVOKING_VERTEX, 1);
    s.add("pack alignment", GL_PACK_ALIGNMENT, 1);
    s.add("unpack alignment", GL_UNPACK_ALIGNMENT, 1);
    s.add("active texture", GL_ACTIVE_TEXTURE, 1);
    s.add("program", GL_CURRENT_PROGRAM, 1);
    s.add("vertex array", GL_VERTEX_ARRAY_BINDING, 1);
    s.add("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    s.add("pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 1);
    s.add("unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
    s.add("uniform buffer", GL_UNIFORM_BUFFER_BINDING, 1);
    s.add("copy read buffer", GL_COPY_READ_BUFFER_BINDING, 1);
    s.add("renderbuffer", GL_RENDERBUFFER_BINDING, 1);
    s.add("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1);
    s.add("read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1);
    s.add("texture 3D on unit 0", GL_TEXTURE_BINDING_3D, 1);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    for (int i = 0; i < 8; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      s.add(("texture 2D on unit " + std::to_string(i)).c_str(), GL_TEXTURE_BINDING_2D, 1);
      s.add(("sampler on unit " + std::to_string(i)).c_str(), GL_SAMPLER_BINDING, 1);
    }
    glActiveTexture(static_cast<GLenum>(unit));
    s.enabled("blend", GL_BLEND);
    s.enabled("scissor test", GL_SCISSOR_TEST);
    s.enabled("depth test", GL_DEPTH_TEST);
    s.enabled("stencil test", GL_STENCIL_TEST);
    s.enabled("face culling", GL_CULL_FACE);
    s.enabled("dither", GL_DITHER);
    s.enabled("primitive restart", GL_PRIMITIVE_RESTART);
    s.enabled("seamless cube maps", GL_TEXTURE_CUBE_MAP_SEAMLESS);
    s.enabled("program point size", GL_PROGRAM_POINT_SIZE);
    return s;
  }
};

// Non-default values everywhere the plugin's drawing does not depend on them.
void setHostState(GLuint hostFramebuffer, GLuint texture3D, GLuint uniformBuffer,
                  GLuint renderbuffer, GLuint sampler) {
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  glClearDepth(0.25);
  glClearStencil(3);
  glViewport(1, 2, kWidth - 3, kHeight - 4);
  glScissor(2, 3, 5, 7);
  glBlendColor(0.5f, 0.6f, 0.7f, 0.8f);
  glDepthFunc(GL_GEQUAL);
  glDepthMask(GL_FALSE);
  glCullFace(GL_FRONT);
  glFrontFace(GL_CW);
  glStencilFunc(GL_LEQUAL, 5, 0xFF);
  glStencilMask(0x0F);
  glPolygonOffset(1.5f, 2.0f);
  glPointSize(3.0f);
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
  glBindBuffer(GL_COPY_READ_BUFFER, uniformBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
  glBindTexture(GL_TEXTURE_3D, texture3D);
  glBindSampler(0, sampler);
  glBindSampler(1, sampler);
  glEnable(GL_DEPTH_TEST);  // no depth buffer: every fragment passes
  glDisable(GL_DITHER);
  glEnable(GL_PRIMITIVE_RESTART);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  glEnable(GL_PROGRAM_POINT_SIZE);
}

std::string differences(const HostState& before, const HostState& after) {
  std::string found;
  for (size_t i = 0; i < before.values.size(); ++i)
    if (before.values[i] != after.values[i])
      found += " " + before.names[i] + ": " + std::to_string(before.values[i]) + " -> " +
               std::to_string(after.values[i]) + ";";
  return found;
}

TEST_F(HostContexts, TheHostsGLStateIsAsItWasAfterFramesInEveryMode) {
  Slot slot;
  slot.make();
  GLuint texture3D = 0, uniformBuffer = 0, renderbuffer = 0;
  glGenTextures(1, &texture3D);
  glBindTexture(GL_TEXTURE_3D, texture3D);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glGenBuffers(1, &uniformBuffer);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
  glBufferData(GL_UNIFORM_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);

  setHostState(slot.host.framebuffer, texture3D, uniformBuffer, renderbuffer, sampler);
  const HostState given = HostState::read();
  void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(differences(given, HostState::read()), "") << "after instantiation";

  struct Mode {
    const char* name;
    float mix;
    float person;
  };
  const Mode modes[] = {
      {"bypass", 0.0f, 0.0f},      {"Auto", 1.0f, 0.0f},        {"AI Person", 1.0f, 1.0f},
      {"Input Alpha", 1.0f, 2.0f}, {"Whole Frame", 1.0f, 3.0f}, {"AI Person again", 1.0f, 1.0f},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    ASSERT_TRUE(setParam(plugin, instance, kMix, mode.mix));
    ASSERT_TRUE(setParam(plugin, instance, kPerson, mode.person));
    // Long enough for read-backs, a worker result and the mask's re-creation.
    for (int i = 0; i < 8; ++i) {
      const HostState before = HostState::read();
      ASSERT_TRUE(processFrame(plugin, instance, &slot.texture, slot.host.framebuffer));
      EXPECT_EQ(differences(before, HostState::read()), "") << "frame " << i;
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Let go with a vertex array of the host's bound.
  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  const HostState beforeRelease = HostState::read();
  ASSERT_TRUE(deinstantiate(plugin, instance));
  EXPECT_EQ(differences(beforeRelease, HostState::read()), "") << "after deinstantiation";

  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vertexArray);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_3D, 0);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindSampler(0, 0);
  glBindSampler(1, 0);
  glDisable(GL_DEPTH_TEST);
  glDeleteTextures(1, &texture3D);
  glDeleteBuffers(1, &uniformBuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteSamplers(1, &sampler);
  slot.release();
}

// Tests a host may leave on that pass no fragment at all: a depth test
// against a depth buffer cleared to 0, a stencil test that never passes,
// every face culled, a one-pixel scissor box; each alone, then all at once.
// Every mode draws what it draws without them. After the frame they are as
// the host left them, but for the scissor test, which the reset turns off.
TEST_F(HostContexts, DepthStencilCullingAndScissorLeftOnDoNotStopTheDrawing) {
  Slot slot;
  slot.make();
  GLuint depthStencil = 0;
  glGenRenderbuffers(1, &depthStencil);
  glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, slot.host.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depthStencil);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glClearDepth(0.0);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDepthFunc(GL_LESS);
  glStencilFunc(GL_NEVER, 1, 0xFF);
  glCullFace(GL_FRONT_AND_BACK);
  glScissor(0, 0, 1, 1);

  constexpr uint32_t kGrain = 2;
  const GLenum depth[] = {GL_DEPTH_TEST}, stencil[] = {GL_STENCIL_TEST}, cull[] = {GL_CULL_FACE},
               scissor[] = {GL_SCISSOR_TEST},
               all[] = {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST};
  const char* const kScissorReset = " scissor test: 1.000000 -> 0.000000;";
  const struct {
    const char* name;
    const GLenum* caps;
    size_t count;
    const char* changed;  // the host's state after the frame against before
  } hostile[] = {
      {"depth test", depth, 1, ""},           {"stencil test", stencil, 1, ""},
      {"face culling", cull, 1, ""},          {"scissor test", scissor, 1, kScissorReset},
      {"all of them", all, 4, kScissorReset},
  };
  struct Mode {
    const char* name;
    float mix;
    float person;
  };
  const Mode modes[] = {
      {"bypass", 0.0f, 3.0f}, {"Input Alpha", 1.0f, 2.0f}, {"Whole Frame", 1.0f, 3.0f}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    void* instance = instantiate(plugin, FFGLViewport{0, 0, kWidth, kHeight});
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(setParam(plugin, instance, kGrain, 0.0f));  // it follows the plugin's clock
    ASSERT_TRUE(setParam(plugin, instance, kMix, mode.mix));
    ASSERT_TRUE(setParam(plugin, instance, kPerson, mode.person));
    ASSERT_TRUE(slot.frame(plugin, instance));
    const std::vector<uint8_t> expected = slot.output();
    for (const auto& h : hostile) {
      SCOPED_TRACE(h.name);
      // Nothing of the frame before may pass for this one's output.
      const GLfloat magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
      glBindFramebuffer(GL_FRAMEBUFFER, slot.host.framebuffer);
      glClearBufferfv(GL_COLOR, 0, magenta);
      for (size_t i = 0; i < h.count; ++i) glEnable(h.caps[i]);
      const HostState before = HostState::read();
      ASSERT_TRUE(processFrame(plugin, instance, &slot.texture, slot.host.framebuffer));
      const HostState after = HostState::read();
      for (size_t i = 0; i < h.count; ++i) glDisable(h.caps[i]);
      EXPECT_EQ(differences(before, after), h.changed);
      const std::vector<uint8_t> out = slot.output();
      int differing = 0;
      for (size_t i = 0; i < out.size(); i += 4)
        differing += !std::equal(&out[i], &out[i] + 4, &expected[i]);
      EXPECT_EQ(differing, 0) << "of " << kWidth * kHeight << " pixels";
    }
    ASSERT_TRUE(deinstantiate(plugin, instance));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glDepthFunc(GL_LESS);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glCullFace(GL_BACK);
  glClearDepth(1.0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &depthStencil);
  slot.release();
}

}  // namespace
