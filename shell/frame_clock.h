#pragma once
// The effect's clock: one reading per frame in, the effect's time and step
// out. The live plugin reads its own monotonic clock; a file render hands in
// each frame's time. Either way the first frame is time 0 with a step of
// 1/60 s, steps are clamped to 0..0.25 s, and after a gap of more than 1 s
// the effect's time starts again at 0.

struct FrameClock {
  double timeBase = -1.0;  // reading at which the effect's time is 0; -1: no frame yet
  double lastTime = -1.0;  // reading of the previous frame
};

struct ClockStep {
  double time;       // seconds of the effect's time
  double deltaTime;  // seconds since the previous frame, clamped
};

ClockStep advanceFrameClock(FrameClock& clock, double reading);
