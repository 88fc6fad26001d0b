#include "shell/glew_once.h"

#include <GL/glew.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/log_relay.h"
#include "fx/effect_spec.h"

namespace {

enum class GlewState { Untried, Loaded, Broken };

// From the version string ("4.5 (Core Profile) Mesa 22.3.6", "OpenGL ES 3.2");
// no context, no version.
bool atLeast41(const char* version) {
  if (!version) return false;
  while (*version && !std::isdigit(static_cast<unsigned char>(*version))) ++version;
  int major = 0, minor = 0;
  if (std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
  return major > 4 || (major == 4 && minor >= 1);
}

}  // namespace

bool initialiseGlewOnce() {
  static std::mutex mutex;
  static GlewState state = GlewState::Untried;
  // The line is written after unlocking: on the GL thread it goes straight to
  // the host, which is never called under a lock of ours.
  char failure[256] = {};
  {
    std::lock_guard<std::mutex> lock(mutex);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const bool recent = atLeast41(version);
    // GLEW loads only the entry points of the version it finds, so it waits
    // for a context that has them all.
    if (state == GlewState::Untried && recent) {
      const GLenum status = glewInit();
      // Debian's GLEW is built for GLX: under an EGL context it loads every
      // entry point and then reports that it found no X display.
      if (status != GLEW_OK && status != GLEW_ERROR_NO_GLX_DISPLAY) {
        state = GlewState::Broken;
        std::snprintf(failure, sizeof failure, "%s: cannot load the OpenGL entry points: %s",
                      kCurrentEffect.displayName,
                      reinterpret_cast<const char*>(glewGetErrorString(status)));
      } else if (GLEW_VERSION_4_1) {
        state = GlewState::Loaded;
      }
    }
    if (state == GlewState::Loaded && recent) return true;
    if (!failure[0] && state != GlewState::Broken)
      std::snprintf(failure, sizeof failure,
                    "%s: OpenGL 4.1 or newer is needed, the context has %s",
                    kCurrentEffect.displayName, version ? version : "none current");
  }
  if (failure[0]) logMessage("%s", failure);
  return false;
}
