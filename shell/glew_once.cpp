#include "shell/glew_once.h"

#include <GL/glew.h>

#include <atomic>

bool initialiseGlewOnce() {
  // 0 untried, 1 ready, -1 failed. Only host GL threads get here.
  static std::atomic<int> state{0};
  if (state.load() == 0) {
    const GLenum status = glewInit();
    // Debian's GLEW is built for GLX: under an EGL context it loads every
    // entry point and then reports that it found no X display.
    const bool loaded = status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY;
    state.store(loaded && GLEW_VERSION_4_1 ? 1 : -1);
  }
  return state.load() == 1;
}
