#pragma once
// CPU copies of the shared shader library's hashes (fxHash11, fxHash12,
// fxHash22), float for float, for tests that predict a grain exactly.
#include <cmath>

namespace testsupport {

inline float fract(float v) {
  return v - std::floor(v);
}

inline float hash12(float x, float y) {
  float q[3] = {fract(x * 0.1031f), fract(y * 0.1031f), fract(x * 0.1031f)};
  float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
  for (float& v : q) v += d;
  return fract((q[0] + q[1]) * q[2]);
}

inline void hash22(float x, float y, float out[2]) {
  float q[3] = {fract(x * 0.1031f), fract(y * 0.1030f), fract(x * 0.0973f)};
  float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
  for (float& v : q) v += d;
  out[0] = fract((q[0] + q[1]) * q[2]);
  out[1] = fract((q[0] + q[2]) * q[1]);
}

inline float hash11(float p) {
  p = fract(p * 0.1031f);
  p *= p + 33.33f;
  p *= p + p;
  return fract(p);
}

}  // namespace testsupport
