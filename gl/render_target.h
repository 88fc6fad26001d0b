#pragma once
#include <cstdint>

#include "gl/texture_2d.h"

// A framebuffer object with one colour texture. A new target is transparent
// black.
struct RenderTarget {
  uint32_t framebuffer = 0;
  Texture2D color;

  // Logs "fbo incomplete ..." and leaves the target empty when the format
  // cannot be rendered to. The framebuffer binding is left as it was. The
  // upload format and type of `desc` are not used.
  bool create(const TextureDesc& desc);
  // Keeps the target when size and format match; filter and wrap are not
  // compared, so a kept target keeps its first sampling.
  bool ensure(const TextureDesc& desc);
  // Binds this target, or `fallback` while there is none.
  void bind(uint32_t fallback) const;
  void release();
};
