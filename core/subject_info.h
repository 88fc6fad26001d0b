#pragma once
// What subject analysis tells the effect about the picture. Positions are in
// input uv, v up; radius is a fraction of the frame height. The members'
// initial values are the start values of every record analysis keeps.

struct SubjectInfo {
  bool hasPerson = false;
  float personBox[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0 y0 x1 y1
  float headCenter[2] = {0.5f, 0.8f};
  float headRadius = 0.06f;
  bool hasFace = false;
  float faceBox[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // x0 y0 x1 y1
  bool inputHasAlpha = false;
  float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10 / 50 / 90 % luma
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};
