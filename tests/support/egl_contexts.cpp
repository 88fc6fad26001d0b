#include "tests/support/egl_contexts.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

namespace testsupport {

namespace {

bool fail(std::string* error, const char* step) {
  if (error) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", step,
                  static_cast<unsigned>(eglGetError()));
    *error = text;
  }
  return false;
}

}  // namespace

void* openTestDisplay(std::string* error) {
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return fail(error, "eglGetPlatformDisplay"), nullptr;
  if (!eglInitialize(display, nullptr, nullptr)) return fail(error, "eglInitialize"), nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    fail(error, "eglBindAPI");
    eglTerminate(display);
    return nullptr;
  }
  return display;
}

void closeTestDisplay(void* display) {
  if (!display) return;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(display);
}

bool makeTestContext(TestContext& out, void* display, GLProfile profile, int major, int minor,
                     const TestContext* shareWith, std::string* error) {
  out = TestContext();
  eglBindAPI(EGL_OPENGL_API);
  const EGLint configAttribs[] = {
      EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE,     8, EGL_GREEN_SIZE,      8,
      EGL_BLUE_SIZE,    8, EGL_ALPHA_SIZE,      8,
      EGL_NONE,
  };
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
    return fail(error, "eglChooseConfig");
  const EGLint contextAttribs[] = {
      EGL_CONTEXT_MAJOR_VERSION,
      major,
      EGL_CONTEXT_MINOR_VERSION,
      minor,
      EGL_CONTEXT_OPENGL_PROFILE_MASK,
      profile == GLProfile::Core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                 : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
      EGL_NONE,
  };
  EGLContext context = eglCreateContext(
      display, config, shareWith ? shareWith->context : EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) return fail(error, "eglCreateContext");
  out.display = display;
  out.context = context;
  return true;
}

void destroyTestContext(TestContext& context) {
  if (context.display && context.context) eglDestroyContext(context.display, context.context);
  context = TestContext();
}

bool makeCurrent(const TestContext& context) {
  // No eglBindAPI here: a host thread that only makes a context current keeps
  // OpenGL ES as its bound API, and the plugin must still see the context.
  return eglMakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context.context) ==
         EGL_TRUE;
}

void releaseCurrent(const TestContext& context) {
  eglMakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace testsupport
