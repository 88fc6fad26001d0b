/*
 * Widens a binary16 pattern to float by splitting its sign, 5-bit exponent and 10-bit mantissa,
 * then scaling the mantissa with ldexp.
 */
#include "nn/half_to_float.h"

#include <cmath>
#include <cstring>

float halfToFloat(uint16_t h) {
  const int sign = h >> 15;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  float value;
  if (exponent == 0) {
    // Subnormal: mantissa times 2^-24.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    if (mantissa == 0) {
      value = INFINITY;
    } else {
      const uint32_t quietNan = 0x7fc00000u;
      std::memcpy(&value, &quietNan, sizeof value);
    }
  } else {
    // The implicit leading 1 is added as 1024; exponent 15, mantissa 0 gives 1024 * 2^-10 = 1.
    value = std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
  }
  return sign ? -value : value;
}
