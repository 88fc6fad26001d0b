// Linux hosts use EGL or GLX, and either may be the one in this process: ask
// whichever of them the host has loaded. Nothing is loaded here that the host
// has not loaded itself.
#include <dlfcn.h>

#include <atomic>

#include "shell/current_context.h"

namespace {

using GetCurrentContext = void* (*)();
using QueryAPI = unsigned (*)();
using BindAPI = unsigned (*)(unsigned);
constexpr unsigned kEglOpenGLApi = 0x30A2;  // EGL_OPENGL_API

struct ContextQueries {
  std::atomic<GetCurrentContext> eglGetCurrentContext{nullptr};
  std::atomic<QueryAPI> eglQueryAPI{nullptr};
  std::atomic<BindAPI> eglBindAPI{nullptr};
  std::atomic<GetCurrentContext> glXGetCurrentContext{nullptr};
};

ContextQueries gQueries;

// The symbol as this library sees it (the host's global scope and our own
// dependencies), else from a library the host loaded privately. The
// reference RTLD_NOLOAD takes is kept: the symbol stays valid while we may
// call it.
void* loadedSymbol(const char* library, const char* name) {
  if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return handle ? dlsym(handle, name) : nullptr;
}

void resolveMissing() {
  if (!gQueries.eglGetCurrentContext.load()) {
    gQueries.eglQueryAPI.store(
        reinterpret_cast<QueryAPI>(loadedSymbol("libEGL.so.1", "eglQueryAPI")));
    gQueries.eglBindAPI.store(reinterpret_cast<BindAPI>(loadedSymbol("libEGL.so.1", "eglBindAPI")));
    gQueries.eglGetCurrentContext.store(
        reinterpret_cast<GetCurrentContext>(loadedSymbol("libEGL.so.1", "eglGetCurrentContext")));
  }
  if (!gQueries.glXGetCurrentContext.load()) {
    void* symbol = loadedSymbol("libGLX.so.0", "glXGetCurrentContext");
    if (!symbol) symbol = loadedSymbol("libGL.so.1", "glXGetCurrentContext");
    gQueries.glXGetCurrentContext.store(reinterpret_cast<GetCurrentContext>(symbol));
  }
}

// EGL answers for the thread's bound API, and a thread that never bound one
// has OpenGL ES even while an OpenGL context is current on it.
void* currentEglContext() {
  const GetCurrentContext get = gQueries.eglGetCurrentContext.load();
  const QueryAPI query = gQueries.eglQueryAPI.load();
  const BindAPI bind = gQueries.eglBindAPI.load();
  if (!get || !query || !bind) return nullptr;
  const unsigned api = query();
  if (api == kEglOpenGLApi) return get();
  if (!bind(kEglOpenGLApi)) return nullptr;
  void* context = get();
  bind(api);
  return context;
}

void* currentGlxContext() {
  const GetCurrentContext get = gQueries.glXGetCurrentContext.load();
  return get ? get() : nullptr;
}

}  // namespace

const void* currentGLContext() {
  if (const void* context = currentEglContext()) return context;
  if (const void* context = currentGlxContext()) return context;
  // A library loaded after the last look may be the one now in use.
  resolveMissing();
  if (const void* context = currentEglContext()) return context;
  return currentGlxContext();
}
