#pragma once
// Picture files: straight alpha with the top row first (see host/gl_pixels.h
// for the way to and from GL).
#include <string>

#include "host/gl_pixels.h"

// Straight, top first.
bool isPictureFile(const std::string& path);
bool readPicture(const std::string& path, Picture* picture, std::string* error);
bool writePng(const std::string& path, const Picture& picture, std::string* error);

// Area-averaged downscale so that the width is at most `maxWidth`.
Picture shrinkToWidth(const Picture& picture, int maxWidth);
