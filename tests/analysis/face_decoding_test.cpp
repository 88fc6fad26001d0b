/*
 * Checks the face-detector decoding helpers against fixed numbers: the anchor grid, turning an
 * RGBA crop into the network's float input, choosing the best anchor from raw scores, mapping its
 * box back through the crop region, and choosing the next crop region from a face or a head.
 * decodeBestFace is fed arrays laid out as DetectorOutput lays them, with one score per anchor and
 * kFaceRegressorStride regressor values per anchor, box first.
 */
#include "analysis/face_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

TEST(FaceDecoding, AnchorTable) {
  FaceAnchor anchors[kFaceAnchorCount];
  buildFaceAnchors(anchors);
  struct Case {
    int index;
    float x, y;
  };
  // Below index 512 the anchors walk a 16-by-16 grid with two anchors per cell, so index 32 is row
  // 1, column 0. From 512 on, an 8-by-8 grid holds six per cell, so index 560 is cell (560 - 512)
  // / 6 = 8, which is row 1, column 0.
  const Case cases[] = {
      {0, 1 / 32.0f, 1 / 32.0f},     {1, 1 / 32.0f, 1 / 32.0f},  // two per 16-grid cell
      {2, 3 / 32.0f, 1 / 32.0f},     {32, 1 / 32.0f, 3 / 32.0f},
      {511, 31 / 32.0f, 31 / 32.0f}, {512, 1 / 16.0f, 1 / 16.0f},  // six per 8-grid cell
      {517, 1 / 16.0f, 1 / 16.0f},   {518, 3 / 16.0f, 1 / 16.0f},
      {560, 1 / 16.0f, 3 / 16.0f},   {895, 15 / 16.0f, 15 / 16.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(anchors[c.index].x, c.x);
    EXPECT_EQ(anchors[c.index].y, c.y);
  }
}

TEST(FaceDecoding, CropBecomesTopRowFirstInputInMinusOneToOne) {
  std::vector<uint8_t> crop(kFaceCropSize * kFaceCropSize * 4, 0);
  const auto pixel = [&](int row, int x) {
    return &crop[(static_cast<size_t>(row) * kFaceCropSize + x) * 4];
  };
  // Crop row 127 is the top of the picture and becomes network row 0.
  const uint8_t top[4] = {255, 1, 33, 7};
  const uint8_t bottom[4] = {0, 128, 200, 255};
  std::copy(top, top + 4, pixel(127, 5));
  std::copy(bottom, bottom + 4, pixel(0, 6));

  // The input is filled with 99 so that any element fillFaceInput skips would show up.
  std::vector<float> input(kFaceCropSize * kFaceCropSize * 3, 99.0f);
  fillFaceInput(crop.data(), input.data());
  const auto value = [&](int row, int x, int c) {
    return input[(static_cast<size_t>(row) * kFaceCropSize + x) * 3 + c];
  };

  // byte * 0.0078431377f rounds before the subtraction: 255 gives exactly 1.
  EXPECT_EQ(value(0, 5, 0), 1.0f);
  EXPECT_EQ(value(0, 5, 1), -0.992156863f);
  EXPECT_EQ(value(0, 5, 2), -0.741176486f);  // one rounding would give -0.741176426f
  EXPECT_EQ(value(127, 6, 0), -1.0f);
  EXPECT_EQ(value(127, 6, 1), 0.003921628f);
  EXPECT_EQ(value(127, 6, 2), 0.568627596f);
  EXPECT_EQ(value(64, 64, 0), -1.0f);
  EXPECT_EQ(value(127, 5, 0), -1.0f);  // the top pixel did not land on the bottom row
}

struct DetectorOutput {
  // A score of -50 keeps every anchor far below one half, so only the scores a case sets can win.
  std::vector<float> scores = std::vector<float>(kFaceAnchorCount, -50.0f);
  std::vector<float> regressors = std::vector<float>(kFaceAnchorCount * kFaceRegressorStride, 0.0f);

  // Each anchor's box offset names its index, so the winner can be read back.
  DetectorOutput() {
    for (int i = 0; i < kFaceAnchorCount; ++i)
      regressors[static_cast<size_t>(i) * kFaceRegressorStride] = float(i);
  }
};

TEST(FaceDecoding, BestAnchorAboveHalfWinsEarliestOnTies) {
  FaceAnchor anchors[kFaceAnchorCount];
  buildFaceAnchors(anchors);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> scores;
    int winner;  // -1: no face
  };
  // A face needs a sigmoid score strictly above 0.5. Logit 1e-9 still rounds to 0.5, while 1e-7
  // gets above it. NaN never counts, and logits of 100 and more saturate, so the lowest index
  // among them wins.
  const Case cases[] = {
      {"nothing above 0.5", {}, -1},
      {"logit 0 is exactly 0.5", {{3, 0.0f}}, -1},
      {"tiny logit still rounds to 0.5", {{3, 1e-9f}}, -1},
      {"impossible scores", {{3, -100.0f}, {4, -1e30f}, {5, -inf}, {6, nan}}, -1},
      {"smallest step above 0.5", {{700, 1e-7f}}, 700},
      {"equal scores: lower index", {{600, 2.0f}, {10, 2.0f}}, 10},
      {"equal within a cell", {{1, 2.0f}, {0, 2.0f}}, 0},
      {"higher score later wins", {{10, 2.0f}, {700, 3.0f}}, 700},
      {"100 and above are all certain", {{9, 1e30f}, {7, 100.0f}, {8, inf}}, 7},
      {"nan does not block a later face", {{2, nan}, {3, 1.0f}}, 3},
  };
  const float wholeFrame[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectorOutput out;
    for (const auto& [index, score] : c.scores) out.scores[index] = score;
    const FaceResult face =
        decodeBestFace(out.scores.data(), out.regressors.data(), anchors, wholeFrame);
    if (c.winner < 0) {
      EXPECT_FALSE(face.hasFace);
      for (float v : face.faceBox) EXPECT_EQ(v, 0.0f);
      continue;
    }
    ASSERT_TRUE(face.hasFace);
    // With zero size and zero y offset the box collapses to its centre. Its x is the regressor
    // offset over 128 plus the anchor's x, and its y is flipped to 1 - anchor y because the result
    // is v-up.
    EXPECT_EQ(face.faceBox[0], c.winner / 128.0f + anchors[c.winner].x);
    EXPECT_EQ(face.faceBox[1], 1.0f - anchors[c.winner].y);
  }
}

TEST(FaceDecoding, BoxIsMappedThroughTheCropRegionToVUpUv) {
  FaceAnchor anchors[kFaceAnchorCount];
  buildFaceAnchors(anchors);
  DetectorOutput out;
  out.scores[512] = 5.0f;  // anchor (1/16, 1/16)
  float* reg = &out.regressors[512 * kFaceRegressorStride];
  const float r[4] = {8.0f, 16.0f, 32.0f, 64.0f};  // centre (0.125, 0.1875), size 0.25 x 0.5
  std::copy(r, r + 4, reg);
  for (int k = 4; k < kFaceRegressorStride; ++k) reg[k] = 1000.0f;  // keypoints are not used
  // Crop box x 0..0.25, y -0.0625..0.4375 (y down) in the region (0.25, 0.5, 0.5 x 0.25).
  const float roi[4] = {0.25f, 0.5f, 0.5f, 0.25f};
  const FaceResult face = decodeBestFace(out.scores.data(), out.regressors.data(), anchors, roi);
  ASSERT_TRUE(face.hasFace);
  // x maps as 0.25 + 0.5 * x, so 0..0.25 becomes 0.25..0.375. y is first flipped to 0.5625..1.0625
  // and then mapped as 0.5 + 0.25 * y, which gives 0.640625 and 0.765625.
  EXPECT_EQ(face.faceBox[0], 0.25f);
  EXPECT_EQ(face.faceBox[1], 0.640625f);
  EXPECT_EQ(face.faceBox[2], 0.375f);
  EXPECT_EQ(face.faceBox[3], 0.765625f);
}

TEST(FaceDecoding, NextRegionFollowsFaceOrHead) {
  struct Case {
    const char* name;
    bool hasPerson;
    FaceResult face;
    float head[2];
    float headRadius;
    float aspect;
    float roi[4];  // expected; starts at (0.35, 0.55, 0.3, 0.3)
  };
  const FaceResult noFace;
  const FaceResult face02{true, {0.4f, 0.3f, 0.5f, 0.5f}};  // 0.2 high, centre (0.45, 0.4)
  const float w042 = 0.42f / 1.7777778f;
  // A face wins over the head, giving a region 2.1 times the face height with width equal to
  // height / aspect. A head alone gives 4.2 times its radius, clamped to 0.06..1.0. The aspect is
  // floored at 0.1, and the region is not kept inside the frame.
  const Case cases[] = {
      {"face 0.2 high in 16:9",
       true,
       face02,
       {0.9f, 0.9f},
       0.05f,
       1.7777778f,
       {0.45f - w042 / 2, 0.4f - 0.21f, w042, 0.42f}},
      {"head radius 0.05", true, noFace, {0.4f, 0.7f}, 0.05f, 1.0f, {0.295f, 0.595f, 0.21f, 0.21f}},
      {"head radius 0.01: minimum",
       true,
       noFace,
       {0.4f, 0.7f},
       0.01f,
       1.0f,
       {0.37f, 0.67f, 0.06f, 0.06f}},
      {"head radius 0.3: whole height",
       true,
       noFace,
       {0.4f, 0.7f},
       0.3f,
       2.0f,
       {0.15f, 0.2f, 0.5f, 1.0f}},
      {"narrow aspect floors at 0.1",
       true,
       noFace,
       {0.5f, 0.5f},
       0.05f,
       0.01f,
       {-0.55f, 0.395f, 2.1f, 0.21f}},
      {"no person keeps the region",
       false,
       face02,
       {0.4f, 0.7f},
       0.05f,
       1.0f,
       {0.35f, 0.55f, 0.3f, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float roi[4] = {0.35f, 0.55f, 0.3f, 0.3f};
    nextFaceRoi(c.hasPerson, c.face, c.head, c.headRadius, c.aspect, roi);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(roi[i], c.roi[i], 1e-6f) << "component " << i;
  }
}

}  // namespace
