#include "tests/support/plugin_file.h"

namespace testsupport {

const char* pluginPath() {
  return VYR_PLUGIN_PATH;
}

}  // namespace testsupport
