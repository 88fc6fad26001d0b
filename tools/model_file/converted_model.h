// Conversion of a published .tflite model file into the tables of the embedded
// model format. Works on bytes in memory so tests and fuzzing can feed it anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nn/model_format.h"

struct ConvertedModel {
  std::vector<TensorShape> shapes;
  std::vector<OpRecord> ops;
  std::vector<uint16_t> weights;  // binary16 bit patterns
  int32_t inputTensor = 0;
  int32_t firstOutput = 0;
  int32_t secondOutput = -1;
  int32_t outputCount = 0;
};

// Returns false with a message naming the operator or field at fault when the file
// is malformed, truncated or uses something the runtime cannot run.
bool convertModelFile(const uint8_t* data, size_t size, ConvertedModel& model, std::string& error);

// C++ source defining `extern const ModelDesc <symbol>` and its constant tables.
std::string modelSource(const ConvertedModel& model, const std::string& symbol,
                        const std::string& origin);
