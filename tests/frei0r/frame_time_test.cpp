// Frame times in, the effect's time and steps out: the clock rule the live
// plugin and the frei0r module share, fed with what frei0r hosts pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frei0r/host_time.h"
#include "shell/frame_clock.h"

namespace {

struct Case {
  const char* what;
  bool throughHost;  // frei0r host times (hostSeconds) or clock readings
  std::vector<double> in;
  std::vector<double> time;  // the effect's time per frame
  std::vector<double> step;  // deltaTime per frame
};

const double kNaN = std::nan("");

const Case kCases[] = {
    {"readings 1/60 s apart",
     false,
     {10.0, 10.0 + 1.0 / 60, 10.0 + 2.0 / 60},
     {0.0, 1.0 / 60, 2.0 / 60},
     {1.0 / 60, 1.0 / 60, 1.0 / 60}},
    {"a 0.5 s gap steps 0.25 and time goes on", false, {3.0, 3.5}, {0.0, 0.5}, {1.0 / 60, 0.25}},
    {"a 1.5 s gap steps 0.25 and time restarts",
     false,
     {3.0, 3.1, 4.6},
     {0.0, 0.1, 0.0},
     {1.0 / 60, 0.1, 0.25}},
    {"a repeated or earlier reading steps 0",
     false,
     {5.0, 5.2, 5.2, 5.1},
     {0.0, 0.2, 0.2, 0.1},
     {1.0 / 60, 0.2, 0.0, 0.0}},
    {"ffmpeg: milliseconds at 30 fps",
     true,
     {0.0, 100.0 / 3, 200.0 / 3, 100.0},
     {0.0, 1.0 / 30, 2.0 / 30, 0.1},
     {1.0 / 60, 1.0 / 30, 1.0 / 30, 1.0 / 30}},
    {"melt: seconds, starting inside the clip",
     true,
     {12.0, 12.04, 12.08},
     {0.0, 0.04, 0.08},
     {1.0 / 60, 0.04, 0.04}},
    {"milliseconds with a jump of 3 s",
     true,
     {0.0, 40.0, 3040.0, 3080.0},
     {0.0, 0.04, 0.0, 0.04},
     {1.0 / 60, 0.04, 0.25, 0.04}},
    {"a time that is not a number repeats the last",
     true,
     {0.0, 0.04, kNaN, 0.08},
     {0.0, 0.04, 0.04, 0.08},
     {1.0 / 60, 0.04, 0.0, 0.04}},
    {"frames at one time before the first step",
     true,
     {5.0, 5.0, 5.5},
     {0.0, 0.0, 0.5},
     {1.0 / 60, 0.0, 0.25}},
};

TEST(FrameTime, TableOfFrameTimes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FrameClock clock;
    HostTime host;
    for (size_t i = 0; i < c.in.size(); ++i) {
      const double reading = c.throughHost ? hostSeconds(host, c.in[i]) : c.in[i];
      const ClockStep step = advanceFrameClock(clock, reading);
      EXPECT_NEAR(step.time, c.time[i], 1e-9) << "frame " << i;
      EXPECT_NEAR(step.deltaTime, c.step[i], 1e-9) << "frame " << i;
    }
  }
}

}  // namespace
