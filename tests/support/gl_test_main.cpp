// main() for GL test programs: one headless context for the whole process.
#include <gtest/gtest.h>

#include "tests/support/gl_test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(testsupport::makeHeadlessGLEnvironment());
  return RUN_ALL_TESTS();
}
