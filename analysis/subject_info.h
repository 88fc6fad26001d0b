#pragma once
// What subject analysis tells the effect about the picture. Positions are in
// input uv, v up; radius is a fraction of the frame height.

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

// A new result arrives. The very first is shown whole at once; later ones
// change only the flags at once and leave the numbers to easeToward.
void takeResult(SubjectInfo& display, SubjectInfo& target, const SubjectInfo& newInfo, bool first);

// Moves the displayed numbers toward the target with time constants of 1/14 s
// (box, head, face) and 1/3 s (luma), whatever the frame rate.
void easeToward(SubjectInfo& display, const SubjectInfo& target, double deltaTime);
