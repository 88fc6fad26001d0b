#pragma once
// Picture files: straight alpha with the top row first (see host/gl_pixels.h
// for the way to and from GL).
#include <cstdint>
#include <string>
#include <vector>

#include "host/gl_pixels.h"

// Width and height as shown (EXIF orientation applied), from the header
// alone, when the picture decoder knows the format.
bool pictureFileSize(const std::string& path, int* width, int* height);
// Straight, top first, turned as its EXIF orientation says (JPEG). False
// with "cannot read picture '...': why" when the decoder cannot read it.
bool readPicture(const std::string& path, Picture* picture, std::string* error);
// PNG bytes in memory, so that writing them can be checked.
bool encodePng(const Picture& picture, std::vector<uint8_t>* png);

// Area-averaged downscale so that the width is at most `maxWidth`.
Picture shrinkToWidth(const Picture& picture, int maxWidth);
