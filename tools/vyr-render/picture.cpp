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

namespace {

uint32_t readUnsigned(const uint8_t* p, int bytes, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= uint32_t{p[bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
  return v;
}

// Turns or mirrors the picture for an EXIF orientation (2 to 8).
Picture oriented(const Picture& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const bool swaps = orientation >= 5;
  Picture out;
  out.width = swaps ? in.height : in.width;
  out.height = swaps ? in.width : in.height;
  out.rgba.resize(in.rgba.size());
  const int W = in.width, H = in.height;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = W - 1 - x;
          break;  // mirrored
        case 3:
          sx = W - 1 - x, sy = H - 1 - y;
          break;  // upside down
        case 4:
          sy = H - 1 - y;
          break;  // mirrored upside down
        case 5:
          sx = y, sy = x;
          break;  // transposed
        case 6:
          sx = y, sy = H - 1 - x;
          break;  // turned right for display
        case 7:
          sx = W - 1 - y, sy = H - 1 - x;
          break;  // transversed
        case 8:
          sx = W - 1 - y, sy = x;
          break;  // turned left for display
      }
      const uint8_t* s = &in.rgba[(static_cast<size_t>(sy) * W + sx) * 4];
      std::copy(s, s + 4, &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4]);
    }
  }
  return out;
}

}  // namespace

int exifOrientation(const std::vector<uint8_t>& file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return 1;
  size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const uint8_t marker = file[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // image data: no more headers
    const size_t length = readUnsigned(&file[pos + 2], 2, true);
    const size_t start = pos + 4, end = pos + 2 + length;
    if (length < 2 || end > file.size()) break;
    if (marker == 0xE1 && end - start >= 14 &&
        std::equal(file.begin() + start, file.begin() + start + 6, "Exif\0\0")) {
      const uint8_t* tiff = &file[start + 6];
      const size_t tiffSize = end - start - 6;
      const bool big = tiff[0] == 'M';
      if ((tiff[0] != 'M' && tiff[0] != 'I') || readUnsigned(tiff + 2, 2, big) != 42) return 1;
      const size_t ifd = readUnsigned(tiff + 4, 4, big);
      if (ifd + 2 > tiffSize) return 1;
      const size_t count = readUnsigned(tiff + ifd, 2, big);
      for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        if (entry + 12 > tiffSize) return 1;
        if (readUnsigned(tiff + entry, 2, big) == 0x0112) {
          const int value = static_cast<int>(readUnsigned(tiff + entry + 8, 2, big));
          return value >= 1 && value <= 8 ? value : 1;
        }
      }
      return 1;
    }
    pos = end;
  }
  return 1;
}

bool pictureFileSize(const std::string& path, int* width, int* height) {
  int channels = 0;
  return stbi_info(path.c_str(), width, height, &channels) != 0;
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
  stbi_uc* pixels =
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
  if (!pixels) {
    if (error) *error = "cannot read picture '" + path + "': " + stbi_failure_reason();
    return false;
  }
  picture->width = w;
  picture->height = h;
  picture->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  *picture = oriented(*picture, exifOrientation(file));
  return true;
}

bool encodePng(const Picture& picture, std::vector<uint8_t>* png) {
  int length = 0;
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
