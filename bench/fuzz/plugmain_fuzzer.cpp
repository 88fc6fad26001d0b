// libFuzzer entry: code sequences through the plugin's dispatch.
#include "tests/reliability/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runPlugMainInput(data, size);
  return 0;
}
