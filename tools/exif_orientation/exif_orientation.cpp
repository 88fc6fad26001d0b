/*
 * Reads a JPEG's EXIF orientation and applies it to decoded pixels. readFileStart returns a file's
 * first bytes, exifOrientation walks the JPEG segments in them to the first Exif APP1 block and
 * reads tag 0x0112 from its first IFD, and orientPixels remaps an interleaved pixel buffer and
 * updates width and height. Any structure that cannot be read yields 1, which orientPixels leaves
 * unchanged.
 */
#include "tools/exif_orientation/exif_orientation.h"

#include <algorithm>
#include <fstream>

namespace {

// Combines `bytes` bytes into one value with p[0] most significant when bigEndian, least
// significant otherwise: bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
uint32_t readUnsigned(const uint8_t* p, int bytes, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= uint32_t{p[bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
  return v;
}

}  // namespace

int exifOrientation(const std::vector<uint8_t>& file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return 1;
  size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    const uint8_t marker = file[pos + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // image data: no more headers
    // The big-endian segment length counts its own two bytes but not the marker, so the segment
    // ends at pos + 2 + length.
    const size_t length = readUnsigned(&file[pos + 2], 2, true);
    const size_t start = pos + 4, end = pos + 2 + length;
    if (length < 2 || end > file.size()) break;
    // Only the first Exif APP1 segment is examined; 14 bytes cover the six-byte "Exif\0\0" header
    // and the eight-byte TIFF header.
    if (marker == 0xE1 && end - start >= 14 &&
        std::equal(file.begin() + start, file.begin() + start + 6, "Exif\0\0")) {
      const uint8_t* tiff = &file[start + 6];
      const size_t tiffSize = end - start - 6;
      const bool big = tiff[0] == 'M';
      if ((tiff[0] != 'M' && tiff[0] != 'I') || readUnsigned(tiff + 2, 2, big) != 42) return 1;
      const size_t ifd = readUnsigned(tiff + 4, 4, big);
      if (ifd + 2 > tiffSize) return 1;
      const size_t count = readUnsigned(tiff + ifd, 2, big);
      // IFD entries are 12 bytes each: tag, type, count, then a four-byte value field whose first
      // two bytes hold a SHORT orientation.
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

std::vector<uint8_t> readFileStart(const std::string& path) {
  std::vector<uint8_t> bytes(kExifSearchBytes);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that cannot be opened or is empty gives gcount 0 and so an empty vector, which
  // exifOrientation answers with 1.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int channels,
                  int orientation) {
  if (orientation < 2 || orientation > 8) return;
  const int W = width, H = height;
  const bool swaps = orientation >= 5;
  const int outW = swaps ? H : W, outH = swaps ? W : H;
  // Each output pixel is fetched from its source position; pixels must hold exactly width * height
  // * channels bytes.
  std::vector<uint8_t> out(pixels.size());
  for (int y = 0; y < outH; ++y) {
    for (int x = 0; x < outW; ++x) {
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
          // Output (0,0) takes the source's bottom-left pixel, a clockwise quarter turn: a 4x3
          // image becomes 3x4.
          sx = y, sy = H - 1 - x;
          break;  // turned right for display
        case 7:
          sx = W - 1 - y, sy = H - 1 - x;
          break;  // transversed
        case 8:
          sx = W - 1 - y, sy = x;
          break;  // turned left for display
      }
      const uint8_t* s = &pixels[(static_cast<size_t>(sy) * W + sx) * channels];
      std::copy(s, s + channels, &out[(static_cast<size_t>(y) * outW + x) * channels]);
    }
  }
  pixels.swap(out);
  width = outW;
  height = outH;
}
