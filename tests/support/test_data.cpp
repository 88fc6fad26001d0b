#include "tests/support/test_data.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

std::string dataPath(const std::string& relative) {
  const char* folder = std::getenv("VYR_TEST_DATA_DIR");
  return std::string(folder && *folder ? folder : VYR_TEST_DATA_DIR) + "/" + relative;
}

std::string dataFile(const std::string& relative) {
  const std::string path = dataPath(relative);
  if (!std::ifstream(path, std::ios::binary).good())
    throw std::runtime_error("test data missing: cannot read " + path);
  return path;
}

}  // namespace testsupport
