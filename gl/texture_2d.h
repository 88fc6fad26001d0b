#pragma once
#include <cstdint>

// One GL_TEXTURE_2D with a single level. All fields are 0 when empty.
struct Texture2D {
  uint32_t id = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t internalFormat = 0;

  // Sizes below 1 become 1. `pixels` may be null (storage undefined); a
  // `format` or `type` of 0 picks the natural one for `internalFormat`.
  // False when GL reports an error after the upload; the texture then stays
  // until the next create or release.
  bool create(int32_t width, int32_t height, uint32_t internalFormat, bool linear, bool repeat,
              const void* pixels = nullptr, uint32_t format = 0, uint32_t type = 0);
  void release();
};
