// libFuzzer entry: bytes as a .tflite file for the converter's reader.
#include "tests/reliability/fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runModelReaderInput(data, size);
  return 0;
}
