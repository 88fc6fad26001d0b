#pragma once
// The photos and reference tensors in tests/data.
#include <string>

namespace testsupport {

// The path of `relative` (e.g. "reference/hopper.square.input.png") under tests/data,
// or under $VYR_TEST_DATA_DIR when that is set (how a test shows what a missing file does).
std::string dataPath(const std::string& relative);

// dataPath, for a test: throws naming the file when it cannot be read, so a test
// without its data fails at once with that one line instead of running on nothing.
std::string dataFile(const std::string& relative);

}  // namespace testsupport
