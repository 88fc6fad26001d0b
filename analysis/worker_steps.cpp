#include "analysis/worker_steps.h"

#include <cmath>

int fillSegmentationInput(const uint8_t* rgba, int w, int h, float* input) {
  int transparent = 0;
  for (int r = 0; r < h; ++r) {
    const uint8_t* src = rgba + static_cast<size_t>(h - 1 - r) * w * 4;
    float* dst = input + static_cast<size_t>(r) * w * 3;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        dst[x * 3 + c] = static_cast<float>(src[x * 4 + c]) * 0.003921568859368563f;
      }
      if (src[x * 4 + 3] < 128) ++transparent;
    }
  }
  return transparent;
}

void steadyMask(float* mask, int w, int h, PreviousMask& previous) {
  const size_t n = static_cast<size_t>(w) * h;
  // A new size (first job, or a switch of model) has nothing to blend with.
  if (previous.width == w && previous.height == h) {
    const float* old = previous.values.data();
    for (size_t i = 0; i < n; ++i) {
      const float c = mask[i];
      const float p = old[i];
      // A non-finite old value would stay forever: the new value replaces it.
      if (!std::isfinite(p)) continue;
      const float weight = std::fabs(2.0f * c - 1.0f) * 0.65f + 0.35f;
      mask[i] = p + (c - p) * weight;
    }
  }
  previous.values.assign(mask, mask + n);
  previous.width = w;
  previous.height = h;
}

void toByteMask(const float* mask, int w, int h, uint8_t* bytes) {
  for (int r = 0; r < h; ++r) {
    const float* src = mask + static_cast<size_t>(r) * w;
    uint8_t* dst = bytes + static_cast<size_t>(h - 1 - r) * w;
    for (int x = 0; x < w; ++x) {
      const float v = src[x];
      if (!(v > 0.0f)) {
        dst[x] = 0;
      } else if (v >= 1.0f) {
        dst[x] = 255;
      } else {
        dst[x] = static_cast<uint8_t>(std::round(v * 255.0f));
      }
    }
  }
}
