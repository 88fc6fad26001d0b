#include "analysis/face_decoding.h"

#include <cmath>

namespace {

void addAnchorGrid(FaceAnchor*& out, int cells, int perCell) {
  const float size = static_cast<float>(cells);
  for (int y = 0; y < cells; ++y) {
    for (int x = 0; x < cells; ++x) {
      for (int k = 0; k < perCell; ++k) {
        *out++ = {(static_cast<float>(x) + 0.5f) / size, (static_cast<float>(y) + 0.5f) / size};
      }
    }
  }
}

// Clamped so that exp never sees an argument that would overflow float.
float scoreProbability(float logit) {
  float s = logit;
  if (s < -100.0f) s = -100.0f;
  if (s > 100.0f) s = 100.0f;
  return 1.0f / (1.0f + std::exp(-s));
}

}  // namespace

void buildFaceAnchors(FaceAnchor anchors[kFaceAnchorCount]) {
  FaceAnchor* out = anchors;
  addAnchorGrid(out, 16, 2);
  addAnchorGrid(out, 8, 6);
}

void fillFaceInput(const uint8_t* crop, float* input) {
  constexpr int n = kFaceCropSize;
  for (int r = 0; r < n; ++r) {
    const uint8_t* src = crop + static_cast<size_t>(n - 1 - r) * n * 4;
    float* dst = input + static_cast<size_t>(r) * n * 3;
    for (int x = 0; x < n; ++x) {
      for (int c = 0; c < 3; ++c) {
        dst[x * 3 + c] = static_cast<float>(src[x * 4 + c]) * 0.007843137718737125f - 1.0f;
      }
    }
  }
}

FaceResult decodeBestFace(const float* scores, const float* regressors,
                          const FaceAnchor anchors[kFaceAnchorCount], const float roi[4]) {
  float best = 0.5f;
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // crop units, y down
  for (int i = 0; i < kFaceAnchorCount; ++i) {
    const float p = scoreProbability(scores[i]);
    if (!(p > best)) continue;
    best = p;
    const float* reg = regressors + static_cast<size_t>(i) * kFaceRegressorStride;
    const float cx = reg[0] * 0.0078125f + anchors[i].x;
    const float cy = reg[1] * 0.0078125f + anchors[i].y;
    const float w = reg[2] * 0.0078125f;
    const float h = reg[3] * 0.0078125f;
    x0 = cx - w / 2.0f;
    x1 = cx + w / 2.0f;
    y0 = cy - h / 2.0f;
    y1 = cy + h / 2.0f;
  }

  FaceResult result;
  result.hasFace = best > 0.5f;
  if (result.hasFace) {
    const float rx = roi[0], ry = roi[1], rw = roi[2], rh = roi[3];
    result.faceBox[0] = rx + x0 * rw;
    result.faceBox[1] = ry + (1.0f - y1) * rh;
    result.faceBox[2] = rx + x1 * rw;
    result.faceBox[3] = ry + (1.0f - y0) * rh;
  }
  return result;
}

void nextFaceRoi(bool hasPerson, const FaceResult& face, const float headCenter[2],
                 float headRadius, float frameAspect, float roi[4]) {
  if (!hasPerson) return;

  float centerX, centerY, size;
  if (face.hasFace) {
    const float* box = face.faceBox;
    centerX = (box[0] + box[2]) / 2.0f;
    centerY = (box[1] + box[3]) / 2.0f;
    size = 4.2f * (box[3] - box[1]) / 2.0f;  // 2.1 face heights
  } else {
    centerX = headCenter[0];
    centerY = headCenter[1];
    size = 4.2f * headRadius;
  }
  if (!(size > 0.06f)) {
    size = 0.06f;
  } else if (size >= 1.0f) {
    size = 1.0f;
  }

  // Square in frame pixels.
  const float aspect = frameAspect > 0.1f ? frameAspect : 0.1f;
  const float width = size / aspect;
  roi[0] = centerX - width / 2.0f;
  roi[1] = centerY - size / 2.0f;
  roi[2] = width;
  roi[3] = size;
}
