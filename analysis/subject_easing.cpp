/*
 * Takes a new analysis result over and eases the shown values toward it frame by frame, so the
 * effect does not jump when results arrive.
 */
#include "analysis/subject_easing.h"

#include <cmath>

namespace {

void easeValues(float* values, const float* targets, int count, float rate) {
  for (int i = 0; i < count; ++i) values[i] += (targets[i] - values[i]) * rate;
}

}  // namespace

void takeResult(SubjectInfo& display, SubjectInfo& target, const SubjectInfo& newInfo, bool first) {
  display.hasPerson = newInfo.hasPerson;
  if (first) {
    display = newInfo;
  } else {
    display.hasFace = newInfo.hasFace;
    display.inputHasAlpha = newInfo.inputHasAlpha;
  }
  target = newInfo;
}

void easeToward(SubjectInfo& display, const SubjectInfo& target, double deltaTime) {
  double dt = deltaTime < 0.0 ? 0.0 : deltaTime;
  // Exponential smoothing that does not depend on frame rate: at dt = 1/60, a ≈ 0.21 and b ≈
  // 0.049; a negative dt gives a rate of 0.
  float a = static_cast<float>(1.0 - std::exp(-14.0 * dt));
  float b = static_cast<float>(1.0 - std::exp(-3.0 * dt));

  easeValues(display.personBox, target.personBox, 4, a);
  // Without a face, the last face box is kept as it stands.
  if (target.hasFace) {
    // The first face snaps into place instead of growing out of an empty box.
    if (display.faceBox[2] > 0.0f) {
      easeValues(display.faceBox, target.faceBox, 4, a);
    } else {
      for (int i = 0; i < 4; ++i) display.faceBox[i] = target.faceBox[i];
    }
  }
  easeValues(display.headCenter, target.headCenter, 2, a);
  easeValues(&display.headRadius, &target.headRadius, 1, a);
  easeValues(display.personLuma, target.personLuma, 3, b);
  easeValues(display.frameLuma, target.frameLuma, 3, b);
}
