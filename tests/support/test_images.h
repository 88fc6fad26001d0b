#pragma once
// Pictures and float tensors read from files, for tests.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// RGBA8, straight alpha, top row first. Empty on failure.
std::vector<uint8_t> loadRgba(const std::string& path, int* width, int* height);

// Little-endian float32 values of a whole file. Empty on failure.
std::vector<float> loadFloats(const std::string& path);

// Rows reversed: top-first pictures become GL's bottom-first and back.
std::vector<uint8_t> flipRows(const std::vector<uint8_t>& pixels, int width, int height,
                              int channels);

}  // namespace testsupport
