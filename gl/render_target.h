#pragma once
#include <cstdint>

#include "gl/texture_2d.h"

// A framebuffer object with one colour texture. A new target is transparent
// black.
struct RenderTarget {
  uint32_t framebuffer = 0;
  Texture2D color;

  // Logs "fbo incomplete ..." and leaves the target empty when the format
  // cannot be rendered to. The framebuffer binding is left as it was.
  bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);
  // Keeps the target when size and format match; filter and wrap are not
  // compared, so a kept target keeps its first sampling.
  bool ensure(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat);
  // Binds this target, or `fallback` while there is none.
  void bind(uint32_t fallback) const;
  void release();
};
