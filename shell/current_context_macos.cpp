// macOS hosts make their contexts current through CGL.
#ifdef __APPLE__
#include <OpenGL/OpenGL.h>

#include "shell/current_context.h"

const void* currentGLContext() {
  return CGLGetCurrentContext();
}
#endif
