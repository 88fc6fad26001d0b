#include "analysis/worker_steps.h"

#include <cmath>
#include <cstdlib>

namespace {

bool isTransparent(const uint8_t* rgba, int w, int x, int y) {
  return rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] < 128;
}

// The picture inside the bars, half-open: x0 <= x < x1, y0 <= y < y1.
struct PictureArea {
  int x0, y0, x1, y1;
};

// A host centres the picture it fits into its frame: bars come in pairs on
// opposite edges, equal up to the rounding of the picture's size and of the
// downscale.
constexpr int kBarPairSlack = 2;

// Peels transparent rows and columns off the four edges until each edge line
// holds a pixel of the picture (a bar along one edge may end where another
// begins: a picture both letterboxed and pillarboxed), then keeps only the
// bars that come in pairs.
PictureArea findPictureArea(const uint8_t* rgba, int w, int h) {
  PictureArea a{0, 0, w, h};
  auto open = [&] { return a.x0 < a.x1 && a.y0 < a.y1; };
  auto rowClear = [&](int y) {
    for (int x = a.x0; x < a.x1; ++x)
      if (!isTransparent(rgba, w, x, y)) return false;
    return true;
  };
  auto columnClear = [&](int x) {
    for (int y = a.y0; y < a.y1; ++y)
      if (!isTransparent(rgba, w, x, y)) return false;
    return true;
  };
  for (bool peeled = true; peeled;) {
    peeled = false;
    if (open() && rowClear(a.y0)) {
      ++a.y0;
      peeled = true;
    }
    if (open() && rowClear(a.y1 - 1)) {
      --a.y1;
      peeled = true;
    }
    if (open() && columnClear(a.x0)) {
      ++a.x0;
      peeled = true;
    }
    if (open() && columnClear(a.x1 - 1)) {
      --a.x1;
      peeled = true;
    }
  }
  // Nothing left: no picture to frame, all of it is the input's alpha.
  if (!open()) return PictureArea{0, 0, w, h};
  // One-sided transparency is a layer's own shape, not a host's bars.
  if (std::abs(a.y0 - (h - a.y1)) > kBarPairSlack) {
    a.y0 = 0;
    a.y1 = h;
  }
  if (std::abs(a.x0 - (w - a.x1)) > kBarPairSlack) {
    a.x0 = 0;
    a.x1 = w;
  }
  return a;
}

}  // namespace

int fillSegmentationInput(const uint8_t* rgba, int w, int h, float* input) {
  const PictureArea area = findPictureArea(rgba, w, h);
  int transparent = 0;
  for (int r = 0; r < h; ++r) {
    const int y = h - 1 - r;
    const uint8_t* src = rgba + static_cast<size_t>(y) * w * 4;
    float* dst = input + static_cast<size_t>(r) * w * 3;
    const bool rowInside = y >= area.y0 && y < area.y1;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        dst[x * 3 + c] = static_cast<float>(src[x * 4 + c]) * 0.003921568859368563f;
      }
      if (rowInside && x >= area.x0 && x < area.x1 && src[x * 4 + 3] < 128) ++transparent;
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
