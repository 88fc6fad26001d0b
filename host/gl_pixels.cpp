/*
 * Converts pictures between straight-alpha, top-first pixels and premultiplied, bottom-first GL
 * pixels; each function works on a copy and reverses the rows with flipRows.
 */
#include "host/gl_pixels.h"

#include <algorithm>
#include <cstring>

namespace {

void flipRows(Picture& p) {
  const size_t row = static_cast<size_t>(p.width) * 4;
  std::vector<uint8_t> tmp(row);
  // Swaps row y with its mirror through one row buffer; with an odd height the middle row stays
  // where it is.
  for (int y = 0; y < p.height / 2; ++y) {
    uint8_t* a = p.rgba.data() + static_cast<size_t>(y) * row;
    uint8_t* b = p.rgba.data() + static_cast<size_t>(p.height - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
}

}  // namespace

Picture flippedRows(const Picture& in) {
  Picture out = in;
  flipRows(out);
  return out;
}

Picture toGLPixels(const Picture& in) {
  Picture out = in;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
  }
  flipRows(out);
  return out;
}

Picture fromGLPixels(const Picture& in) {
  Picture out = in;
  for (size_t i = 0; i < out.rgba.size(); i += 4) {
    const unsigned a = out.rgba[i + 3];
    // Alpha 0 is skipped because it would divide by zero, and alpha 255 because the colour would
    // not change.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c)
      out.rgba[i + c] = static_cast<uint8_t>(std::min(255u, (out.rgba[i + c] * 255u + a / 2) / a));
  }
  flipRows(out);
  return out;
}
