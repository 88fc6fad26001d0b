#include "gl/glx_binding.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <mutex>

namespace {

struct GLXCalls {
  void* (*getCurrentContext)() = nullptr;
  void* (*getCurrentDisplay)() = nullptr;
  unsigned long (*getCurrentDrawable)() = nullptr;
  unsigned long (*getCurrentReadDrawable)() = nullptr;
  int (*makeCurrent)(void*, unsigned long, void*) = nullptr;
  int (*makeContextCurrent)(void*, unsigned long, unsigned long, void*) = nullptr;
};

std::mutex gResolveMutex;
GLXCalls gCalls;
std::atomic<const GLXCalls*> gResolved{nullptr};
unsigned long long gLoadsLookedAt = 0;

// How many libraries the process has loaded so far; 0 where the C library
// does not say.
unsigned long long loadsSoFar() {
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* out) {
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
          *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;  // the first object says it for all
      },
      &adds);
  return adds;
}

template <class Fn>
bool resolve(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

bool resolveAll(void* library, GLXCalls& calls) {
  return resolve(library, "glXGetCurrentContext", calls.getCurrentContext) &&
         resolve(library, "glXGetCurrentDisplay", calls.getCurrentDisplay) &&
         resolve(library, "glXGetCurrentDrawable", calls.getCurrentDrawable) &&
         resolve(library, "glXGetCurrentReadDrawable", calls.getCurrentReadDrawable) &&
         resolve(library, "glXMakeCurrent", calls.makeCurrent) &&
         resolve(library, "glXMakeContextCurrent", calls.makeContextCurrent);
}

// GLX's entry points if the host has loaded it: from the process's global
// scope, else from the vendor-neutral library or an older libGL that carries
// GLX itself, loaded privately (opening one that only came in as another's
// dependency would make the loader build it a search list it never frees).
// Looked for again whenever the process has loaded more libraries, since a
// host may load GLX after making our instances (a failed open searches the
// library path: about 90 us). The reference RTLD_NOLOAD takes is kept while
// the calls are in use.
const GLXCalls* glxCalls() {
  if (const GLXCalls* calls = gResolved.load(std::memory_order_acquire)) return calls;
  std::lock_guard<std::mutex> lock(gResolveMutex);
  if (const GLXCalls* calls = gResolved.load(std::memory_order_relaxed)) return calls;
  const unsigned long long loads = loadsSoFar();
  if (loads != 0 && loads == gLoadsLookedAt) return nullptr;
  gLoadsLookedAt = loads;
  GLXCalls calls;
  bool found = resolveAll(RTLD_DEFAULT, calls);
  for (const char* name : {"libGLX.so.0", "libGL.so.1"}) {
    if (found) break;
    void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) continue;
    found = resolveAll(library, calls);
    if (!found) dlclose(library);
  }
  if (!found) return nullptr;
  gCalls = calls;
  gResolved.store(&gCalls, std::memory_order_release);
  return &gCalls;
}

}  // namespace

GLXBinding releaseGLXBinding() {
  GLXBinding saved;
  const GLXCalls* glx = glxCalls();
  if (!glx) return saved;
  void* context = glx->getCurrentContext();
  if (!context) return saved;
  saved.display = glx->getCurrentDisplay();
  saved.draw = glx->getCurrentDrawable();
  saved.read = glx->getCurrentReadDrawable();
  if (!saved.display) return saved;
  saved.context = context;
  glx->makeCurrent(saved.display, 0, nullptr);
  return saved;
}

void restoreGLXBinding(const GLXBinding& saved) {
  if (!saved.context) return;
  const GLXCalls* glx = gResolved.load(std::memory_order_acquire);
  if (!glx) return;
  // Most hosts draw and read on one drawable and made it current the GLX 1.2
  // way; the 1.3 call is kept for those that did not.
  if (saved.draw == saved.read)
    glx->makeCurrent(saved.display, saved.draw, saved.context);
  else
    glx->makeContextCurrent(saved.display, saved.draw, saved.read, saved.context);
}
