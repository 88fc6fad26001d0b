#pragma once
// Face detector glue on the worker: the anchor table, the crop as network
// input, picking the single most confident detection, and where the next crop
// is taken so that it follows the face.

#include <cstdint>

constexpr int kFaceCropSize = 128;  // the crop is 128x128 RGBA
constexpr int kFaceAnchorCount = 896;
constexpr int kFaceRegressorStride = 16;  // values per anchor in the box output

// Anchor centre in crop units (0..1, y down).
struct FaceAnchor {
  float x;
  float y;
};

// The face part of SubjectInfo; faceBox is x0, y0, x1, y1 in input uv, v up.
struct FaceResult {
  bool hasFace = false;
  float faceBox[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// 16x16 cells with two anchors each, then 8x8 cells with six each.
void buildFaceAnchors(FaceAnchor anchors[kFaceAnchorCount]);

// crop: 128x128 RGBA bytes, bottom row first. input: 128x128x3 floats, top row
// first, each channel mapped to -1..1; alpha is dropped.
void fillFaceInput(const uint8_t* crop, float* input);

// scores: 896 logits; regressors: 896 x 16 values; roi: x0, y0, w, h of the
// crop in input uv. Keeps the earliest anchor of highest probability above 0.5.
FaceResult decodeBestFace(const float* scores, const float* regressors,
                          const FaceAnchor anchors[kFaceAnchorCount], const float roi[4]);

// Moves roi (x0, y0, w, h in input uv) to a square around the face, or the head
// estimate without one; a result without a person leaves it where it is.
void nextFaceRoi(bool hasPerson, const FaceResult& face, const float headCenter[2],
                 float headRadius, float frameAspect, float roi[4]);
