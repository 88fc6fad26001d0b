/*
 * Turns each reading into time since timeBase and a clamped step; after a gap the step is still
 * 0.25 s, not 0.
 */
#include "shell/frame_clock.h"

#include <algorithm>

ClockStep advanceFrameClock(FrameClock& clock, double reading) {
  double dt;
  if (clock.timeBase < 0.0) {
    clock.timeBase = reading;
    dt = 1.0 / 60.0;
  } else {
    const double diff = reading - clock.lastTime;
    if (diff > 1.0) clock.timeBase = reading;
    // A reading at or before the last gives step 0, and its time can fall below 0.
    dt = diff <= 0.0 ? 0.0 : std::min(diff, 0.25);
  }
  clock.lastTime = reading;
  return ClockStep{reading - clock.timeBase, dt};
}
