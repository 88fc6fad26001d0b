#include <gtest/gtest.h>

#include <cmath>

#include "analysis/subject_easing.h"

namespace {

SubjectInfo movedResult() {
  SubjectInfo info;
  info.hasPerson = true;
  const float box[4] = {0.4f, 0.2f, 0.8f, 1.0f};
  for (int i = 0; i < 4; ++i) info.personBox[i] = box[i];
  info.headCenter[0] = 0.6f;
  info.headCenter[1] = 0.9f;
  info.headRadius = 0.1f;
  info.inputHasAlpha = true;
  for (int i = 0; i < 3; ++i) {
    info.personLuma[i] = 0.2f + 0.3f * i;
    info.frameLuma[i] = 0.05f + 0.4f * i;
  }
  return info;
}

TEST(SubjectInfo, StartValues) {
  SubjectInfo s;
  EXPECT_FALSE(s.hasPerson);
  EXPECT_FALSE(s.hasFace);
  EXPECT_FALSE(s.inputHasAlpha);
  const float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.personBox[i], box[i]);
    EXPECT_EQ(s.faceBox[i], 0.0f);
  }
  EXPECT_EQ(s.headCenter[0], 0.5f);
  EXPECT_EQ(s.headCenter[1], 0.8f);
  EXPECT_EQ(s.headRadius, 0.06f);
  const float luma[3] = {0.1f, 0.45f, 0.9f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.personLuma[i], luma[i]);
    EXPECT_EQ(s.frameLuma[i], luma[i]);
  }
}

TEST(SubjectInfo, FirstResultSnapsLaterOnesChangeOnlyFlagsAtOnce) {
  SubjectInfo display, target;
  SubjectInfo result = movedResult();
  takeResult(display, target, result, true);
  EXPECT_TRUE(display.hasPerson);
  EXPECT_EQ(display.personBox[0], 0.4f);
  EXPECT_EQ(display.personLuma[2], result.personLuma[2]);
  EXPECT_EQ(target.headRadius, 0.1f);

  SubjectInfo next;  // no person: the worker publishes the start values
  next.hasFace = true;
  takeResult(display, target, next, false);
  EXPECT_FALSE(display.hasPerson);
  EXPECT_TRUE(display.hasFace);
  EXPECT_FALSE(display.inputHasAlpha);
  EXPECT_EQ(display.personBox[0], 0.4f) << "numbers wait for easing";
  EXPECT_EQ(display.faceBox[2], 0.0f);
  EXPECT_EQ(target.personBox[0], 0.3f);
}

TEST(SubjectInfo, EasingFollowsExponentialRatesAndIgnoresNonPositiveSteps) {
  const double steps[] = {1.0 / 60.0, 0.25, 0.0, -0.5};
  for (double dt : steps) {
    SCOPED_TRACE(testing::Message() << "dt " << dt);
    SubjectInfo display, target = movedResult();
    easeToward(display, target, dt);
    double d = dt > 0.0 ? dt : 0.0;
    double a = 1.0 - std::exp(-14.0 * d), b = 1.0 - std::exp(-3.0 * d);
    SubjectInfo start;
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(display.personBox[i],
                  start.personBox[i] + (target.personBox[i] - start.personBox[i]) * a, 1e-6);
    EXPECT_NEAR(display.headCenter[0], 0.5 + (0.6 - 0.5) * a, 1e-6);
    EXPECT_NEAR(display.headCenter[1], 0.8 + (0.9 - 0.8) * a, 1e-6);
    EXPECT_NEAR(display.headRadius, 0.06 + (0.1 - 0.06) * a, 1e-6);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(display.personLuma[i],
                  start.personLuma[i] + (target.personLuma[i] - start.personLuma[i]) * b, 1e-6);
      EXPECT_NEAR(display.frameLuma[i],
                  start.frameLuma[i] + (target.frameLuma[i] - start.frameLuma[i]) * b, 1e-6);
    }
    EXPECT_FALSE(display.hasPerson) << "flags are never eased";
  }
  // A box moving by 0.1 at 60 frames per second covers about 20.8 % per frame.
  SubjectInfo display, target;
  target.personBox[0] = display.personBox[0] + 0.1f;
  easeToward(display, target, 1.0 / 60.0);
  EXPECT_NEAR((display.personBox[0] - 0.3f) / 0.1f, 0.208, 0.001);
}

TEST(SubjectInfo, FirstFaceSnapsLaterFacesEaseAndNoFaceLeavesTheBox) {
  SubjectInfo display, target;
  target.hasFace = true;
  const float face[4] = {0.4f, 0.6f, 0.6f, 0.9f};
  for (int i = 0; i < 4; ++i) target.faceBox[i] = face[i];
  easeToward(display, target, 1.0 / 60.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(display.faceBox[i], face[i]);

  target.faceBox[0] = 0.5f;
  easeToward(display, target, 1.0 / 60.0);
  EXPECT_NEAR(display.faceBox[0], 0.4 + 0.1 * (1.0 - std::exp(-14.0 / 60.0)), 1e-6);

  float kept = display.faceBox[0];
  target.hasFace = false;
  target.faceBox[0] = 0.0f;
  easeToward(display, target, 1.0 / 60.0);
  EXPECT_EQ(display.faceBox[0], kept);
}

}  // namespace
