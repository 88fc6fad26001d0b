#pragma once
// A picture in memory and the two pixel conventions it crosses: files and
// decoders give straight alpha with the top row first; GL textures hold
// premultiplied alpha with the bottom row first.
#include <cstdint>
#include <vector>

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4
};

// Straight, top first <-> premultiplied, bottom first (in place of a copy).
Picture toGLPixels(const Picture& straightTopFirst);
Picture fromGLPixels(const Picture& premultipliedBottomFirst);
// Rows reversed, pixels unchanged (premultiplied GL pixels for an encoder
// that drops alpha: transparent parts come out black).
Picture flippedRows(const Picture& picture);
