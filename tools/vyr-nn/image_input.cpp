/*
 * Loads a run's input file into a height×width×3 float tensor. The path is first checked with stat
 * to make sure it is a regular file. A name ending in .f32 is read raw, after its byte size is
 * checked against the exact tensor size, and every value must be finite. Any other file is decoded
 * by stb_image as PNG or JPEG with three channels, rotated by its EXIF orientation and box-resized
 * if its size differs. The bytes are then scaled to floats.
 */
#include "tools/vyr-nn/image_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include "tools/exif_orientation/exif_orientation.h"

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string sizeText(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// The source pixels [first, last) whose centres fall in output pixel i's footprint,
// or the nearest one when there are none (enlarging).
void footprint(int i, int srcSize, int dstSize, int& first, int& last) {
  // The 64-bit products keep i*srcSize from overflowing. For example, shrinking 4 to 2 gives
  // output 0 the range [0,2) and output 1 the range [2,4).
  first = int((int64_t(i) * srcSize + dstSize / 2) / dstSize);
  last = int((int64_t(i + 1) * srcSize + dstSize / 2) / dstSize);
  // When enlarging 2 to 4, output 1 gets first=1 and last=1, an empty range. The centre formula
  // then picks source pixel 0, and srcSize-1 caps the index at the last pixel.
  if (last <= first) {
    first = std::min(srcSize - 1, int((int64_t(2 * i + 1) * srcSize) / (2 * int64_t(dstSize))));
    last = first + 1;
  }
}

// Box filter: each output pixel is the rounded mean of its footprint's pixels.
std::vector<unsigned char> resizeBox(const unsigned char* src, int sw, int sh, int dw, int dh) {
  std::vector<unsigned char> dst(size_t(dw) * dh * 3);
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    footprint(y, sh, dh, y0, y1);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      footprint(x, sw, dw, x0, x1);
      const int64_t count = int64_t(y1 - y0) * (x1 - x0);
      for (int ch = 0; ch < 3; ++ch) {
        int64_t sum = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) sum += src[(size_t(sy) * sw + sx) * 3 + ch];
        // Adding count/2 before dividing rounds the mean to the nearest value instead of
        // truncating. Because every footprint has at least one pixel, count is never zero.
        dst[(size_t(y) * dw + x) * 3 + ch] = static_cast<unsigned char>((sum + count / 2) / count);
      }
    }
  }
  return dst;
}

}  // namespace

bool loadInputTensor(const InputRequest& r, std::vector<float>& tensor, std::string& error) {
  const size_t count = size_t(r.height) * r.width * 3;
  const std::string wanted = sizeText(r.width, r.height);
  // Regular files only, sized from their metadata before a byte is read: a
  // FIFO, a device or an endless file is refused at once.
  struct stat st {};
  if (stat(r.path.c_str(), &st) != 0) {
    error = "cannot open input '" + r.path + "'; give an existing PNG, JPEG or .f32 file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "input '" + r.path + "' is not a regular file (a pipe, device or folder); save it " +
            "to a file first";
    return false;
  }
  std::ifstream probe(r.path, std::ios::binary);
  if (!probe) {
    error = "cannot open input '" + r.path + "'; give an existing PNG, JPEG or .f32 file";
    return false;
  }
  if (endsWith(r.path, ".f32")) {
    const std::string expected = std::to_string(count * 4) + " (1x" + std::to_string(r.height) +
                                 "x" + std::to_string(r.width) + "x3 little-endian float32, NHWC)";
    // The size comes from stat, so a wrong-sized file is refused before any of it is read.
    if (static_cast<unsigned long long>(st.st_size) != count * 4) {
      error = "'" + r.path + "' holds " + std::to_string(st.st_size) +
              " bytes; a .f32 input must be exactly " + expected;
      return false;
    }
    tensor.resize(count);
    // The peek after the full read fails if the file grew after stat. A file that shrank makes the
    // read itself fail.
    if (!probe.read(reinterpret_cast<char*>(tensor.data()), std::streamsize(count * 4)) ||
        probe.peek() != std::char_traits<char>::eof()) {
      error = "'" + r.path + "' changed while it was read; it must hold exactly " + expected;
      return false;
    }
    for (size_t k = 0; k < count; ++k) {
      if (!std::isfinite(tensor[k])) {
        error = "'" + r.path + "' holds " + (std::isnan(tensor[k]) ? "NaN" : "an infinite value") +
                " at float " + std::to_string(k) + "; a network input must be finite";
        return false;
      }
    }
    return true;
  }
  int w = 0, h = 0, channels = 0;
  // The last argument asks stb_image for three channels, so gray and RGBA images also arrive as
  // packed RGB. `channels` still reports the file's own count.
  unsigned char* pixels = stbi_load(r.path.c_str(), &w, &h, &channels, 3);
  if (!pixels) {
    error = "cannot decode '" + r.path + "' as PNG or JPEG (" + stbi_failure_reason() +
            "); give a PNG, a JPEG or a raw .f32 tensor";
    return false;
  }
  std::vector<unsigned char> rgb(pixels, pixels + size_t(w) * h * 3);
  stbi_image_free(pixels);
  // A phone photo is analysed as it is shown, as the renderer shows it.
  orientPixels(rgb, w, h, 3, exifOrientation(readFileStart(r.path)));
  if (w != r.width || h != r.height) {
    if (r.exactSize) {
      error = "'" + r.path + "' is " + sizeText(w, h) + " but --exact needs " + wanted +
              "; resize it first or drop --exact";
      return false;
    }
    rgb = resizeBox(rgb.data(), w, h, r.width, r.height);
  }
  // Byte scaling as the analysis worker does it, in float.
  tensor.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const float b = static_cast<float>(rgb[k]);
    // Each factor maps the byte range onto the range named in the header. In face range, 0 becomes
    // -1 and 255 becomes about 1. Otherwise 255 becomes about 1 and 0 stays 0.
    tensor[k] = r.faceRange ? b * 0.007843137718737125f - 1.0f : b * 0.003921568859368563f;
  }
  return true;
}
