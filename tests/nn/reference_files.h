// Reading the fidelity references and model files the tests compare against.
#pragma once

#include <string>

#include "tests/support/test_files.h"

inline std::string referencePath(const std::string& name) {
  return std::string(VYR_REFERENCE_DIR) + "/" + name;
}
inline std::string modelFilePath(const std::string& name) {
  return std::string(VYR_MODEL_DIR) + "/" + name;
}

using testsupport::readBytes;
using testsupport::readFloats;
