// Reading the fidelity references and model files the tests compare against.
#pragma once

#include <string>

#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

// Throws naming the file when it is missing, so the test fails on that one line.
inline std::string referencePath(const std::string& name) {
  return testsupport::dataFile("reference/" + name);
}
inline std::string modelFilePath(const std::string& name) {
  return std::string(VYR_MODEL_DIR) + "/" + name;
}

using testsupport::readBytes;
using testsupport::readFloats;
