#pragma once
#include <cstdint>

enum class TextureFilter : uint8_t { Linear, Nearest };
enum class TextureWrap : uint8_t { ClampToEdge, Repeat };

// What a texture (or a render target's colour texture) is made of. Sizes
// below 1 become 1. An upload format or type of 0 picks the natural one for
// `internalFormat`.
struct TextureDesc {
  int32_t width = 1;
  int32_t height = 1;
  uint32_t internalFormat = 0;  // GL_RGBA8, GL_R8, ...
  TextureFilter filter = TextureFilter::Linear;
  TextureWrap wrap = TextureWrap::ClampToEdge;
  uint32_t uploadFormat = 0;
  uint32_t uploadType = 0;
};

// One GL_TEXTURE_2D with a single level. All fields are 0 when empty.
struct Texture2D {
  uint32_t id = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t internalFormat = 0;

  // `pixels` may be null (storage undefined). False when GL reports an error
  // after the upload; the texture then stays until the next create or release.
  bool create(const TextureDesc& desc, const void* pixels = nullptr);
  void release();
};
