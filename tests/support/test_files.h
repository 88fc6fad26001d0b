#pragma once
// Whole files read for tests, and the names in a folder.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Empty when the file cannot be read.
std::vector<uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);
// Little-endian float32 values of a whole file.
std::vector<float> readFloats(const std::string& path);

// Names in `folder` without "." and "..".
std::set<std::string> namesIn(const std::string& folder);

}  // namespace testsupport
