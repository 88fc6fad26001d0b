// The converter's reader on arbitrary bytes: a model, or a message saying
// what is wrong with the file; never a crash or a read outside the bytes.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability/fuzz_inputs.h"
#include "tools/model_file/converted_model.h"

void runModelReaderInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read one past the end is caught
  // even when the caller's buffer is longer.
  const std::vector<uint8_t> bytes(data, data + size);
  ConvertedModel model;
  std::string error;
  if (!convertModelFile(bytes.data(), bytes.size(), model, error)) {
    if (error.empty() || !model.ops.empty() || !model.shapes.empty()) std::abort();
    return;
  }
  if (model.ops.empty() || model.outputCount < 1 || model.outputCount > 2) std::abort();
  // What the converter would write from it.
  if (modelSource(model, "fuzzModel", "fuzz").empty()) std::abort();
}
