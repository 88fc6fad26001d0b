#pragma once
// More EGL contexts, for tests that act as hosts with several: previews on a
// second thread, a context remade after a display change, a share group.
#include <string>

namespace testsupport {

enum class GLProfile { Core, Compatibility };

struct TestContext {
  void* display = nullptr;  // EGLDisplay, not owned
  void* context = nullptr;  // EGLContext
};

// The surfaceless display, initialised, with OpenGL bound on this thread.
// Every initialisation of it reads MESA_GL_VERSION_OVERRIDE afresh.
void* openTestDisplay(std::string* error);
// Ends every context on it.
void closeTestDisplay(void* display);

// A context of OpenGL major.minor in `profile` on `display`; it shares objects
// with `shareWith` when that is not null.
bool makeTestContext(TestContext& out, void* display, GLProfile profile, int major, int minor,
                     const TestContext* shareWith, std::string* error);
void destroyTestContext(TestContext& context);

// Current on the calling thread, or none. The thread's bound EGL API is left
// as it was (OpenGL ES on a thread that never bound one).
bool makeCurrent(const TestContext& context);
void releaseCurrent(const TestContext& context);

}  // namespace testsupport
