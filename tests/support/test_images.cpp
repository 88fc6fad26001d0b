#include "tests/support/test_images.h"

#include "tests/support/test_files.h"

#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

namespace testsupport {

std::vector<uint8_t> loadRgba(const std::string& path, int* width, int* height) {
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), width, height, &channels, 4);
  if (!data) return {};
  std::vector<uint8_t> pixels(data, data + static_cast<size_t>(*width) * *height * 4);
  stbi_image_free(data);
  return pixels;
}

std::vector<float> loadFloats(const std::string& path) {
  return readFloats(path);
}

std::vector<uint8_t> flipRows(const std::vector<uint8_t>& pixels, int width, int height,
                              int channels) {
  std::vector<uint8_t> flipped(pixels.size());
  const size_t row = static_cast<size_t>(width) * channels;
  for (int y = 0; y < height; ++y)
    std::memcpy(&flipped[y * row], &pixels[(height - 1 - y) * row], row);
  return flipped;
}

}  // namespace testsupport
