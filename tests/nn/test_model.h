// Small hand-made models for loader, operator and executor tests.
#pragma once

#include <cstdint>
#include <vector>

#include "nn/model_format.h"

struct TestModel {
  std::vector<TensorShape> shapes;
  std::vector<OpRecord> ops;
  std::vector<uint16_t> weights;
  int32_t firstOutput = -1, secondOutput = -1, outputCount = 1;

  ModelDesc desc() const {
    return ModelDesc{shapes.data(),
                     int32_t(shapes.size()),
                     0,
                     ops.data(),
                     int32_t(ops.size()),
                     0,
                     weights.data(),
                     int32_t(weights.size()),
                     0,
                     firstOutput >= 0 ? firstOutput : int32_t(shapes.size()) - 1,
                     secondOutput,
                     outputCount,
                     0};
  }
};

inline OpRecord record(int32_t code, int32_t in0, int32_t in1, int32_t out, int32_t f4 = 0,
                       int32_t f5 = 0, int32_t f6 = 0, int32_t f7 = 0, int32_t f8 = 0,
                       int32_t f9 = 0, int32_t f10 = 0, int32_t f11 = 0) {
  return OpRecord{{code, in0, in1, out, f4, f5, f6, f7, f8, f9, f10, f11}};
}

// binary16 bit pattern of a value that binary16 holds exactly (tests use small
// integers and halves only).
inline uint16_t halfOf(float v) {
  if (v == 0.0f) return 0;
  uint16_t sign = v < 0 ? 0x8000 : 0;
  if (v < 0) v = -v;
  int e = 0;
  while (v >= 2.0f) v /= 2.0f, ++e;
  while (v < 1.0f) v *= 2.0f, --e;
  return static_cast<uint16_t>(sign | ((e + 15) << 10) |
                               static_cast<uint16_t>((v - 1.0f) * 1024.0f));
}
