#pragma once
// A picture in memory and the two pixel conventions it crosses: files and
// decoders give straight alpha with the top row first; GL textures hold
// premultiplied alpha with the bottom row first.
#include <cstdint>
#include <string>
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

// Straight, top first.
bool isPictureFile(const std::string& path);
bool readPicture(const std::string& path, Picture* picture, std::string* error);
bool writePng(const std::string& path, const Picture& picture, std::string* error);

// Area-averaged downscale so that the width is at most `maxWidth`.
Picture shrinkToWidth(const Picture& picture, int maxWidth);
