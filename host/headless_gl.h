#pragma once
// A GL context of our own for tests, benchmarks and the command-line host:
// OpenGL 4.1 core, GLEW loaded; EGL surfaceless (headless_gl.cpp), or on
// Windows a hidden window's WGL context (headless_gl_wgl.cpp). The plugin
// never makes one; it draws on whatever context its host has made current.
#include <string>

struct HeadlessGL {
  void* display = nullptr;  // EGLDisplay; on Windows the hidden window (HWND)
  void* context = nullptr;  // EGLContext; on Windows the HGLRC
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
