// Frame times in, the effect's time and steps out: the clock rule the live
// plugin and the frei0r module share, fed with what frei0r hosts pass.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frei0r/host_time.h"
#include "shell/frame_clock.h"

namespace {

// Host units: seconds per unit of a frei0r host's time, as the caller decides.
constexpr double kReadings = 0.0;  // no host: the values are clock readings
constexpr double kSeconds = 1.0;   // MLT, GStreamer
constexpr double kMillis = 0.001;  // ffmpeg's frei0r filter

struct Case {
  const char* what;
  double hostUnit;  // kReadings, or the host's unit for hostSeconds
  std::vector<double> in;
  std::vector<double> time;  // the effect's time per frame
  std::vector<double> step;  // deltaTime per frame
};

const double kNaN = std::nan("");
// ffmpeg's time for a first frame without one: -2^63 units of 1/25 s, in ms.
const double kNoTime = -9223372036854775808.0 / 25.0 * 1000.0;

const Case kCases[] = {
    {"readings 1/60 s apart",
     kReadings,
     {10.0, 10.0 + 1.0 / 60, 10.0 + 2.0 / 60},
     {0.0, 1.0 / 60, 2.0 / 60},
     {1.0 / 60, 1.0 / 60, 1.0 / 60}},
    {"a 0.5 s gap steps 0.25 and time goes on",
     kReadings,
     {3.0, 3.5},
     {0.0, 0.5},
     {1.0 / 60, 0.25}},
    {"a 1.5 s gap steps 0.25 and time restarts",
     kReadings,
     {3.0, 3.1, 4.6},
     {0.0, 0.1, 0.0},
     {1.0 / 60, 0.1, 0.25}},
    {"a repeated or earlier reading steps 0",
     kReadings,
     {5.0, 5.2, 5.2, 5.1},
     {0.0, 0.2, 0.2, 0.1},
     {1.0 / 60, 0.2, 0.0, 0.0}},
    {"ffmpeg: milliseconds at 30 fps",
     kMillis,
     {0.0, 100.0 / 3, 200.0 / 3, 100.0},
     {0.0, 1.0 / 30, 2.0 / 30, 0.1},
     {1.0 / 60, 1.0 / 30, 1.0 / 30, 1.0 / 30}},
    {"melt: seconds, starting inside the clip",
     kSeconds,
     {12.0, 12.04, 12.08},
     {0.0, 0.04, 0.08},
     {1.0 / 60, 0.04, 0.04}},
    {"milliseconds with a jump of 3 s",
     kMillis,
     {0.0, 40.0, 3040.0, 3080.0},
     {0.0, 0.04, 0.0, 0.04},
     {1.0 / 60, 0.04, 0.25, 0.04}},
    {"a time that is not a number repeats the last",
     kSeconds,
     {0.0, 0.04, kNaN, 0.08},
     {0.0, 0.04, 0.04, 0.08},
     {1.0 / 60, 0.04, 0.0, 0.04}},
    {"frames at one time before the first step",
     kSeconds,
     {5.0, 5.0, 5.5},
     {0.0, 0.0, 0.5},
     {1.0 / 60, 0.0, 0.25}},
    {"seconds at 1 fps",
     kSeconds,
     {0.0, 1.0, 2.0, 3.0},
     {0.0, 1.0, 2.0, 3.0},
     {1.0 / 60, 0.25, 0.25, 0.25}},
    {"a seek back holds the time, which then goes on",
     kSeconds,
     {10.0, 10.04, 10.08, 5.0, 5.04},
     {0.0, 0.04, 0.08, 0.08, 0.12},
     {1.0 / 60, 0.04, 0.04, 0.0, 0.04}},
    {"a large first time starts at 0", kSeconds, {3600.0, 3600.04}, {0.0, 0.04}, {1.0 / 60, 0.04}},
    {"ffmpeg's first frame without a time, then milliseconds",
     kMillis,
     {kNoTime, 40.0, 80.0, 120.0},
     {0.0, 1.0 / 30, 1.0 / 30 + 0.04, 1.0 / 30 + 0.08},
     {1.0 / 60, 1.0 / 30, 0.04, 0.04}},
    {"ffmpeg's frames without a time step 1/30 s, or by the last real step",
     kMillis,
     {kNoTime, kNoTime, kNoTime, 1000.0, 1040.0, kNoTime},
     {0.0, 1.0 / 30, 2.0 / 30, 3.0 / 30, 3.0 / 30 + 0.04, 3.0 / 30 + 0.08},
     {1.0 / 60, 1.0 / 30, 1.0 / 30, 1.0 / 30, 0.04, 0.04}},
    {"a repeated time, then frames without one: they go on by the last real step",
     kMillis,
     {0.0, 40.0, 40.0, kNoTime, kNoTime, kNoTime},
     {0.0, 0.04, 0.04, 0.08, 0.12, 0.16},
     {1.0 / 60, 0.04, 0.0, 0.04, 0.04, 0.04}},
    {"milliseconds repeating the first time",
     kMillis,
     {1000.0, 1000.0, 1040.0, 1080.0},
     {0.0, 0.0, 0.04, 0.08},
     {1.0 / 60, 0.0, 0.04, 0.04}},
    {"negative times, then a jump forward: the time goes on",
     kSeconds,
     {-0.5, -0.46, 3.0, 3.04, 3.08},
     {0.0, 0.04, 0.0, 0.04, 0.08},
     {1.0 / 60, 0.04, 0.25, 0.04, 0.04}},
};

TEST(FrameTime, TableOfFrameTimes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FrameClock clock;
    HostTime host;
    host.scale = c.hostUnit;
    for (size_t i = 0; i < c.in.size(); ++i) {
      const double reading = c.hostUnit != kReadings ? hostSeconds(host, c.in[i]) : c.in[i];
      const ClockStep step = advanceFrameClock(clock, reading);
      EXPECT_NEAR(step.time, c.time[i], 1e-9) << "frame " << i;
      EXPECT_NEAR(step.deltaTime, c.step[i], 1e-9) << "frame " << i;
    }
  }
}

}  // namespace
