// Output files are written beside their final name and renamed into place, so a
// failed run never leaves a half-written file.
#pragma once

#include <string>

bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);
bool writeGrayPngAtomically(const std::string& path, const unsigned char* pixels, int width,
                            int height, std::string& error);
