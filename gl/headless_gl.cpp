#include "gl/headless_gl.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "gl/gl_state.h"

namespace {

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

std::string eglErrorText(const char* step) {
  char text[96];
  snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", step,
           static_cast<unsigned>(eglGetError()));
  return text;
}

const char* glString(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

namespace {

// Keeps the loaded Mesa driver mapped until the process exits. EGL unloads it
// at teardown, before leak checkers report at exit; pinned, the driver's frames
// keep their names and what it still holds stays reachable. A process that
// made a context once gains nothing from unmapping the driver anyway.
void pinGLDriver() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

// The process has one surfaceless display: Mesa hands the same one to every
// caller, and neither eglInitialize nor eglTerminate is counted, so ending it
// would end it for a host (or another copy of this code) that opened it
// before or after us. It is initialised on every creation, which costs
// nothing once done, and never terminated; only our own contexts are released.
// The lock keeps GLEW's entry points from being rewritten while another
// context's thread calls them.
std::mutex gDisplayMutex;
bool gGlewLoaded = false;

}  // namespace

bool createHeadlessGL(HeadlessGL& gl, std::string* error) {
  destroyHeadlessGL(gl);

  std::unique_lock<std::mutex> lock(gDisplayMutex);
  // Mesa's default platform is X11, which needs a display; surfaceless needs
  // nothing at all.
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY)
    return fail(error, eglErrorText("eglGetPlatformDisplay(surfaceless)"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return fail(error, eglErrorText("eglInitialize"));
  gl.display = display;
  lock.unlock();
  // The default API is OpenGL ES; config and context below are desktop GL.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    std::string text = eglErrorText("eglBindAPI(OpenGL)");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }

  // Surface type 0: the default asks for windows and finds nothing headless.
  const EGLint configAttribs[] = {
      EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE,     8, EGL_GREEN_SIZE,      8,
      EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,      8,
      EGL_NONE,
  };
  EGLConfig config = nullptr;
  EGLint configCount = 0;
  if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1) {
    std::string text = eglErrorText("eglChooseConfig");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }

  const EGLint contextAttribs[] = {
      EGL_CONTEXT_MAJOR_VERSION,
      4,
      EGL_CONTEXT_MINOR_VERSION,
      1,
      EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
      EGL_NONE,
  };
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) {
    std::string text = eglErrorText("eglCreateContext(4.1 core)");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  gl.context = context;
  if (!makeHeadlessGLCurrent(gl)) {
    std::string text = eglErrorText("eglMakeCurrent");
    destroyHeadlessGL(gl);
    return fail(error, text);
  }

  // Debian's GLEW is built for GLX: under EGL it loads every entry point and
  // then reports the missing X display, which is harmless here. The entry
  // points are the same for every context of the process.
  lock.lock();
  GLenum glewResult = gGlewLoaded ? GLEW_OK : glewInit();
  gGlewLoaded = glewResult == GLEW_OK || glewResult == GLEW_ERROR_NO_GLX_DISPLAY;
  // Read under the lock: another thread's first context may be setting it.
  const bool glewLoaded = gGlewLoaded;
  lock.unlock();
  if (!glewLoaded) {
    std::string text = std::string("glewInit failed: ") +
                       reinterpret_cast<const char*>(glewGetErrorString(glewResult));
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  if (!GLEW_VERSION_4_1) {
    std::string text = std::string("OpenGL 4.1 not available (have ") + glString(GL_VERSION) + ")";
    destroyHeadlessGL(gl);
    return fail(error, text);
  }
  gl.renderer = glString(GL_RENDERER);
  gl.version = glString(GL_VERSION);
  // glewInit may leave an error behind on a core context.
  drainGLErrors();
  pinGLDriver();
  return true;
}

bool makeHeadlessGLCurrent(const HeadlessGL& gl) {
  if (!gl.display || !gl.context) return false;
  if (!eglBindAPI(EGL_OPENGL_API)) return false;
  return eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context) == EGL_TRUE;
}

void destroyHeadlessGL(HeadlessGL& gl) {
  if (gl.display) {
    // Only our own context is released: another may be current here.
    if (gl.context && eglGetCurrentContext() == gl.context)
      eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (gl.context) eglDestroyContext(gl.display, gl.context);
  }
  gl.display = nullptr;
  gl.context = nullptr;
  gl.renderer.clear();
  gl.version.clear();
}

EGLBinding currentEGLBinding() {
  EGLBinding binding;
  binding.api = eglQueryAPI();
  binding.context = eglGetCurrentContext();
  if (binding.context == EGL_NO_CONTEXT) {
    binding.context = nullptr;
    return binding;
  }
  binding.display = eglGetCurrentDisplay();
  binding.drawSurface = eglGetCurrentSurface(EGL_DRAW);
  binding.readSurface = eglGetCurrentSurface(EGL_READ);
  return binding;
}

void restoreEGLBinding(const EGLBinding& previous, const HeadlessGL& gl) {
  // Ours is released under the API it was made with, then the host's binding
  // comes back under its own: EGL keeps the current context per client API.
  if (gl.display && gl.context && eglGetCurrentContext() == gl.context)
    eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (previous.context) {
    eglBindAPI(previous.api);
    eglMakeCurrent(previous.display, previous.drawSurface, previous.readSurface, previous.context);
  } else if (previous.api == EGL_OPENGL_ES_API) {
    // A thread that had nothing current and EGL's default API goes back to
    // having no EGL state at all. Left behind, that state is freed when the
    // thread ends, which races with the GL dispatch library's own clean-up
    // when the process exits at the same time (GStreamer's streaming threads
    // do): a double free, now and then, at exit.
    eglReleaseThread();
  } else {
    eglBindAPI(previous.api);
  }
}
