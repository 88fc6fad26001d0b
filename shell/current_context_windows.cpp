// Windows hosts make their contexts current through WGL.
#ifdef _WIN32
#include <windows.h>

#include "shell/current_context.h"

const void* currentGLContext() {
  return wglGetCurrentContext();
}
#endif
