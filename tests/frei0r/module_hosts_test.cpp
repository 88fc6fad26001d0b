// The module file loaded as hosts load it, next to GL of the host's own: a
// host that opens the surfaceless display after the module, the same module
// found in two frei0r folders, and a host thread with a GLX context current
// (on an X server the test starts itself).
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <frei0r.h>

namespace {

constexpr int kW = 64, kH = 48;

// The module's entry points, from one copy of its file.
struct Module {
  int (*init)() = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  // Kept loaded for the rest of the process, as many hosts keep modules.
  bool load(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return *error = dlerror(), false;
    init = reinterpret_cast<decltype(init)>(dlsym(handle, "f0r_init"));
    construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
    destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
    update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
    if (!init || !construct || !destruct || !update) return *error = "entry points missing", false;
    return init() == 1 || (*error = "f0r_init failed", false);
  }
};

// A light figure on a darker, graded ground.
std::vector<uint32_t> makeFrame() {
  std::vector<uint32_t> frame(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int dx = x - kW / 2, dy = y - kH / 2;
      const uint8_t v = dx * dx + dy * dy < 150 ? 220 : static_cast<uint8_t>(40 + x + y);
      const uint8_t rgba[4] = {v, static_cast<uint8_t>(v / 2), static_cast<uint8_t>(255 - v), 255};
      std::memcpy(&frame[y * kW + x], rgba, 4);
    }
  return frame;
}

// Pixels of `out` that are the input's own: all of them when the module
// passed the frame through.
int unchangedPixels(const std::vector<uint32_t>& out) {
  const std::vector<uint32_t> in = makeFrame();
  int n = 0;
  for (size_t i = 0; i < in.size(); ++i) n += out[i] == in[i];
  return n;
}

std::vector<uint32_t> render(const Module& module, f0r_instance_t instance) {
  const std::vector<uint32_t> in = makeFrame();
  std::vector<uint32_t> out(in.size(), 0u);
  module.update(instance, 0.0, in.data(), out.data());
  return out;
}

EGLDisplay surfacelessDisplay() {
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// The cases below need a process in which nobody has opened the display yet,
// as ctest runs each case.
bool displayAlreadyOpen() {
  const bool open = eglQueryString(surfacelessDisplay(), EGL_VERSION) != nullptr;
  eglGetError();
  return open;
}
constexpr const char* kNeedsFreshProcess =
    "the display was opened by an earlier case in this process; run one case per process "
    "(--gtest_filter), as ctest does";

// A desktop GL context with a small pbuffer, as a host makes one on the
// surfaceless display.
struct EGLHost {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;

  bool open() {
    display = surfacelessDisplay();
    if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                              EGL_OPENGL_BIT,   EGL_RED_SIZE,    8,
                              EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) return false;
    surface = makeSurface();
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT;
  }
  EGLSurface makeSurface() const {
    const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    return eglCreatePbufferSurface(display, config, size);
  }
  bool makeCurrent() const { return eglMakeCurrent(display, surface, surface, context); }
  void release() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
};

// What the host's context draws: a clear colour read back from its surface.
uint32_t clearAndRead(float red) {
  glClearColor(red, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint32_t pixel = 0;
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
  return pixel;
}
constexpr uint32_t kCleared = 0xffff0080u;  // red 0.5, blue 1 as RGBA bytes

std::string eglErrorHex() {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(eglGetError()));
  return text;
}

TEST(ModuleHosts, AHostDisplayOpenedAfterTheModuleOutlivesItsLastInstance) {
  if (displayAlreadyOpen()) GTEST_SKIP() << kNeedsFreshProcess;
  Module module;
  std::string error;
  ASSERT_TRUE(module.load(VYR_FREI0R_MODULE, &error)) << error;
  f0r_instance_t instance = module.construct(kW, kH);
  ASSERT_NE(instance, nullptr);

  // The host opens the same display after the module, draws, and lets go.
  EGLHost host;
  ASSERT_TRUE(host.open()) << eglErrorHex();
  ASSERT_TRUE(host.makeCurrent()) << eglErrorHex();
  ASSERT_EQ(clearAndRead(0.5f), kCleared);
  host.release();

  module.destruct(instance);  // the module's last instance
  EXPECT_TRUE(host.makeCurrent()) << "EGL error " << eglErrorHex();
  EXPECT_EQ(clearAndRead(0.5f), kCleared);
  EGLSurface more = host.makeSurface();
  EXPECT_NE(more, EGL_NO_SURFACE) << "EGL error " << eglErrorHex();
  if (more != EGL_NO_SURFACE) eglDestroySurface(host.display, more);
  host.release();

  // The module starts again beside the host.
  instance = module.construct(kW, kH);
  ASSERT_NE(instance, nullptr);
  EXPECT_LT(unchangedPixels(render(module, instance)), kW * kH / 2);
  module.destruct(instance);
  EXPECT_TRUE(host.makeCurrent()) << "EGL error " << eglErrorHex();
  host.release();
  eglDestroySurface(host.display, host.surface);
  eglDestroyContext(host.display, host.context);
}

std::filesystem::path copiesDir() {
  return std::filesystem::path(::testing::TempDir()) / ("vyr_module_" + std::to_string(getpid()));
}

// A copy of the module file in a folder of its own, as in two frei0r folders.
std::string copyOfModule(const char* folder) {
  namespace fs = std::filesystem;
  const fs::path dir = copiesDir() / folder;
  fs::create_directories(dir);
  const fs::path file = dir / fs::path(VYR_FREI0R_MODULE).filename();
  fs::copy_file(VYR_FREI0R_MODULE, file, fs::copy_options::overwrite_existing);
  return file.string();
}

TEST(ModuleHosts, TwoCopiesOfTheModuleKeepDrawingWhenEitherEndsItsLastInstance) {
  if (displayAlreadyOpen()) GTEST_SKIP() << kNeedsFreshProcess;
  Module first, second;
  std::string error;
  ASSERT_TRUE(first.load(copyOfModule("a"), &error)) << error;
  ASSERT_TRUE(second.load(copyOfModule("b"), &error)) << error;
  std::filesystem::remove_all(copiesDir());  // loaded: the files are no longer needed
  ASSERT_NE(first.construct, second.construct) << "two copies in the process";

  f0r_instance_t a = first.construct(kW, kH);
  f0r_instance_t b = second.construct(kW, kH);
  ASSERT_TRUE(a && b);
  const std::vector<uint32_t> drawn = render(second, b);
  ASSERT_LT(unchangedPixels(drawn), kW * kH / 2) << "the look changes the frame";

  first.destruct(a);  // the first copy's last instance
  EXPECT_EQ(unchangedPixels(render(second, b)), unchangedPixels(drawn)) << "of " << kW * kH;
  EXPECT_TRUE(render(second, b) == drawn);

  // And the other way round: the first copy draws on after the second's end.
  a = first.construct(kW, kH);
  ASSERT_NE(a, nullptr);
  second.destruct(b);
  EXPECT_TRUE(render(first, a) == drawn);
  first.destruct(a);
}

// An X server of the test's own, ended with the test.
class XServer {
 public:
  // Empty when Xvfb is not installed.
  static std::string program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
      const size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return {};
  }

  // The display name (":N"), or empty with the reason in `error`.
  std::string start(const std::string& program, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) return *error = "pipe failed", "";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x64x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&readable, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return *error = "Xvfb did not start", "";
    return ":" + number;
  }

  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// What the calling thread has current through GLX and EGL, as a host would
// compare it.
struct ThreadBinding {
  Display* display;
  GLXDrawable draw, read;
  GLXContext context;
  EGLContext eglContext;
  EGLenum eglApi;
  bool operator==(const ThreadBinding& o) const {
    return display == o.display && draw == o.draw && read == o.read && context == o.context &&
           eglContext == o.eglContext && eglApi == o.eglApi;
  }
};
ThreadBinding threadBinding() {
  return {glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentReadDrawable(),
          glXGetCurrentContext(), eglGetCurrentContext(),  eglQueryAPI()};
}
std::ostream& operator<<(std::ostream& out, const ThreadBinding& b) {
  return out << "GLX display " << b.display << ", drawables " << b.draw << "/" << b.read
             << ", context " << b.context << "; EGL context " << b.eglContext << ", api 0x"
             << std::hex << b.eglApi << std::dec;
}

// A GLX host's window and context, current on the calling thread: drawn and
// read on one window, or (GLX 1.3) drawn on one and read from another.
struct GLXHost {
  Display* display = nullptr;
  Window windows[2] = {};
  GLXContext context = nullptr;

  bool open(const std::string& name, std::string* error) {
    display = XOpenDisplay(name.c_str());
    if (!display) return *error = "cannot open X display " + name, false;
    const int attribs[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                           GLX_RGBA_BIT,      GLX_RED_SIZE,   8,
                           GLX_DOUBLEBUFFER,  True,           None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attribs, &count);
    if (!configs || count < 1) return *error = "no GLX config", false;
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[0]);
    context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    if (!visual || !context) return *error = "no GLX context", false;
    XSetWindowAttributes window{};
    const Window root = RootWindow(display, visual->screen);
    window.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    for (Window& w : windows)
      w = XCreateWindow(display, root, 0, 0, 16, 16, 0, visual->depth, InputOutput, visual->visual,
                        CWColormap, &window);
    XFree(visual);
    return true;
  }
  void close() {
    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
    for (Window w : windows) XDestroyWindow(display, w);
    XCloseDisplay(display);
  }
};

TEST(ModuleHosts, AHostThreadWithAGLXContextCurrentDrawsAndKeepsItsBinding) {
  const std::string program = XServer::program();
  // The only test of the GLX binding: CI (VYR_CI set) must not pass without it.
  if (program.empty() && std::getenv("VYR_CI"))
    FAIL() << "Xvfb is not installed (scripts/setup installs it), and CI runs every test";
  if (program.empty())
    GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it): no X server for a GLX "
                    "context";
  XServer server;
  std::string error;
  const std::string name = server.start(program, &error);
  ASSERT_FALSE(name.empty()) << error;

  Module module;
  ASSERT_TRUE(module.load(VYR_FREI0R_MODULE, &error)) << error;
  // Made on a thread with nothing current, updated on the host's.
  f0r_instance_t elsewhere = module.construct(kW, kH);
  ASSERT_NE(elsewhere, nullptr);

  std::thread([&] {
    GLXHost host;
    ASSERT_TRUE(host.open(name, &error)) << error;
    struct Case {
      const char* name;
      Window draw, read;
    };
    const Case cases[] = {{"one window", host.windows[0], host.windows[0]},
                          {"drawn on one, read from another", host.windows[0], host.windows[1]}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(glXMakeContextCurrent(host.display, c.draw, c.read, host.context));
      const ThreadBinding given = threadBinding();
      ASSERT_EQ(given.context, host.context);

      f0r_instance_t here = module.construct(kW, kH);
      EXPECT_NE(here, nullptr) << "constructed on the GLX thread";
      EXPECT_EQ(threadBinding(), given) << "after construction";
      if (here) {
        EXPECT_LT(unchangedPixels(render(module, here)), kW * kH / 2);
        EXPECT_EQ(threadBinding(), given) << "after a frame";
      }
      const int unchanged = unchangedPixels(render(module, elsewhere));
      EXPECT_LT(unchanged, kW * kH / 2) << unchanged << " of " << kW * kH << " passed through";
      EXPECT_EQ(threadBinding(), given) << "after a frame of an instance made elsewhere";
      if (here) module.destruct(here);
      EXPECT_EQ(threadBinding(), given) << "after destruction";
      // What it draws can be read back where it reads what it draws.
      if (c.draw == c.read) {
        EXPECT_EQ(clearAndRead(0.5f), kCleared) << "the host's context draws";
      }
    }
    host.close();
  }).join();
  module.destruct(elsewhere);
}

}  // namespace
