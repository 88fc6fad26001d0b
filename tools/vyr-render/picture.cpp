/*
 * Reads picture files into straight-alpha RGBA with the top row first and the EXIF orientation
 * applied, encodes such pictures as PNG in memory, and shrinks them by area averaging. stb_image
 * and stb_image_write do the decoding and encoding, and the two IMPLEMENTATION defines compile
 * them into this file.
 */
#include "tools/vyr-render/picture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tools/exif_orientation/exif_orientation.h"

bool pictureFileSize(const std::string& path, int* width, int* height) {
  int channels = 0;
  if (!stbi_info(path.c_str(), width, height, &channels)) return false;
  // Orientations 5 and above swap the axes, so the shown width is the stored height.
  if (exifOrientation(readFileStart(path)) >= 5) std::swap(*width, *height);
  return true;
}

bool readPicture(const std::string& path, Picture* picture, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    if (error) *error = "cannot read picture '" + path + "': " + std::strerror(errno);
    return false;
  }
  int w = 0, h = 0, channels = 0;
  // Asking for 4 channels makes the decoder expand grey, grey-alpha and RGB files to RGBA, so
  // every pixel is four bytes whatever channels reports.
  stbi_uc* pixels =
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
  if (!pixels) {
    if (error) *error = "cannot read picture '" + path + "': " + stbi_failure_reason();
    return false;
  }
  picture->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  orientPixels(picture->rgba, w, h, 4, exifOrientation(file));
  picture->width = w;
  picture->height = h;
  return true;
}

bool encodePng(const Picture& picture, std::vector<uint8_t>* png) {
  int length = 0;
  // The row stride is width * 4 bytes: rows are packed with no padding.
  unsigned char* bytes = stbi_write_png_to_mem(picture.rgba.data(), picture.width * 4,
                                               picture.width, picture.height, 4, &length);
  if (!bytes) return false;
  png->assign(bytes, bytes + length);
  STBIW_FREE(bytes);
  return true;
}

Picture shrinkToWidth(const Picture& in, int maxWidth) {
  if (in.width <= maxWidth) return in;
  Picture out;
  out.width = maxWidth;
  // The height keeps the aspect ratio, rounded down but never below 1: 1000x600 shrunk to 250
  // gives 250x150. The long long product avoids int overflow.
  out.height =
      std::max(1, static_cast<int>(static_cast<long long>(in.height) * maxWidth / in.width));
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // Each output pixel averages a source block at least one pixel on a side. Shrinking 1000 to
    // 250, output pixel (0,0) takes columns and rows 0 to 3, a block of 16 pixels.
    const int y0 = y * in.height / out.height,
              y1 = std::max(y0 + 1, (y + 1) * in.height / out.height);
    for (int x = 0; x < out.width; ++x) {
      const int x0 = x * in.width / out.width,
                x1 = std::max(x0 + 1, (x + 1) * in.width / out.width);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c)
            sum[c] += in.rgba[(static_cast<size_t>(sy) * in.width + sx) * 4 + c];
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<size_t>(y) * out.width + x) * 4 + c] =
            static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}
