#pragma once
// A GL context of our own for tests, benchmarks, the command-line host and the
// frei0r module: EGL surfaceless, OpenGL 4.1 core, GLEW loaded. The FFGL plugin
// never makes one; it draws on whatever context its host has made current.
// Several contexts may live in one process, each current on one thread at a time.
#include <string>

struct HeadlessGL {
  void* display = nullptr;  // EGLDisplay
  void* context = nullptr;  // EGLContext
  std::string renderer;     // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string version;      // GL_VERSION
};

// Creates the context and makes it current on the calling thread. On failure
// everything made so far is released and `error` (if given) says which step
// failed.
bool createHeadlessGL(HeadlessGL& gl, std::string* error);

// Makes the context current on the calling thread (only one thread at a time),
// binding the OpenGL API there.
bool makeHeadlessGLCurrent(const HeadlessGL& gl);

// Releases the context; safe on an empty or failed record. The display stays
// initialised: others in the process may be using the same one.
void destroyHeadlessGL(HeadlessGL& gl);

// What the calling thread had current and which client API it had bound, so
// that code borrowing a host's thread can give it back as it found it (a host
// that makes its next context there gets the API it asked for).
struct EGLBinding {
  void* display = nullptr;
  void* drawSurface = nullptr;
  void* readSurface = nullptr;
  void* context = nullptr;
  unsigned api = 0;  // eglQueryAPI(): EGL_OPENGL_ES_API on a thread that never bound one
};
EGLBinding currentEGLBinding();

// Releases `gl` from the calling thread, binds the API `previous` had bound
// and makes its context current again.
void restoreEGLBinding(const EGLBinding& previous, const HeadlessGL& gl);
