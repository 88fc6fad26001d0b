#include "tools/vyr-nn/file_output.h"

#include <cstdio>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

namespace {

bool renameIntoPlace(const std::string& temp, const std::string& path, std::string& error) {
  if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  error = "cannot rename " + temp + " to " + path;
  return false;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
  const std::string temp = path + ".partial";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    error = "cannot create " + temp;
    return false;
  }
  const bool written = std::fwrite(data, 1, size, f) == size;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temp.c_str());
    error = "cannot write " + temp + " (disk full?)";
    return false;
  }
  return renameIntoPlace(temp, path, error);
}

bool writeGrayPngAtomically(const std::string& path, const unsigned char* pixels, int width,
                            int height, std::string& error) {
  const std::string temp = path + ".partial";
  if (!stbi_write_png(temp.c_str(), width, height, 1, pixels, width)) {
    std::remove(temp.c_str());
    error = "cannot write " + temp;
    return false;
  }
  return renameIntoPlace(temp, path, error);
}
