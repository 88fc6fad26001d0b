#include "tools/vyr-render/picture.h"

#include <algorithm>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

bool isPictureFile(const std::string& path) {
  int w = 0, h = 0, channels = 0;
  return stbi_info(path.c_str(), &w, &h, &channels) != 0;
}

bool readPicture(const std::string& path, Picture* picture, std::string* error) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!pixels) {
    if (error) *error = "cannot read picture '" + path + "': " + stbi_failure_reason();
    return false;
  }
  picture->width = w;
  picture->height = h;
  picture->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return true;
}

bool writePng(const std::string& path, const Picture& picture, std::string* error) {
  if (!stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                      picture.width * 4)) {
    if (error) *error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}

Picture shrinkToWidth(const Picture& in, int maxWidth) {
  if (in.width <= maxWidth) return in;
  Picture out;
  out.width = maxWidth;
  out.height =
      std::max(1, static_cast<int>(static_cast<long long>(in.height) * maxWidth / in.width));
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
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
