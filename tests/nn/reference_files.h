// Reading the fidelity references and model files the tests compare against.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string referencePath(const std::string& name) {
  return std::string(VYR_REFERENCE_DIR) + "/" + name;
}
inline std::string modelFilePath(const std::string& name) {
  return std::string(VYR_MODEL_DIR) + "/" + name;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline std::vector<float> readFloats(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}
