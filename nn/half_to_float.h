#pragma once

#include <cstdint>

// Widens an IEEE binary16 bit pattern; NaNs become the quiet NaN without payload.
float halfToFloat(uint16_t h);
