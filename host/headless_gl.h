#pragma once
// A GL context of our own for tests, benchmarks and the command-line host:
// EGL surfaceless, OpenGL 4.1 core, GLEW loaded. The plugin never makes one;
// it draws on whatever context its host has made current.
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

// Makes the context current on the calling thread (only one thread at a time).
bool makeHeadlessGLCurrent(const HeadlessGL& gl);

// Releases the context and the display; safe on an empty or failed record.
void destroyHeadlessGL(HeadlessGL& gl);
