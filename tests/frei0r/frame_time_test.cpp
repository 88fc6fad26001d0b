// Frame times in, the effect's time and steps out: the clock rule the live
// plugin and the frei0r module share, fed with what frei0r hosts pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frei0r/ffmpeg_version_text.h"

#include "frei0r/host_time.h"
#include "shell/frame_clock.h"

namespace {

// Host units: seconds per unit of a frei0r host's time, as the caller decides.
constexpr double kReadings = -1.0;  // no host: the values are clock readings
constexpr double kSeconds = 1.0;    // MLT, GStreamer
constexpr double kMillis = 0.001;   // ffmpeg's frei0r filter before 8.1
constexpr double kFromSteps = 0.0;  // a static ffmpeg naming no release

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
// The same in seconds at a nanosecond time base, ffmpeg 8.1 on.
const double kNoTimeNs = -9223372036854775808.0 / 1e9;
// GStreamer's buffer without a timestamp, as its frei0r element passes it.
const double kGstNoTime = static_cast<double>(UINT64_MAX) / 1e9;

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
    {"a static ffmpeg's seconds at 24 fps: the first step tells",
     kFromSteps,
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24},
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24},
     {1.0 / 60, 1.0 / 24, 1.0 / 24, 1.0 / 24}},
    {"a static ffmpeg's milliseconds at 24 fps: the first step tells",
     kFromSteps,
     {0.0, 1000.0 / 24, 2000.0 / 24, 3000.0 / 24},
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24},
     {1.0 / 60, 1.0 / 24, 1.0 / 24, 1.0 / 24}},
    {"a static ffmpeg's seconds at 1 fps",
     kFromSteps,
     {0.0, 1.0, 2.0},
     {0.0, 1.0, 2.0},
     {1.0 / 60, 0.25, 0.25}},
    {"a static ffmpeg: repeated times and no times wait for the first step",
     kFromSteps,
     {5000.0, 5000.0, kNoTime, 5080.0, 5120.0},
     {0.0, 0.0, 1.0 / 30, 1.0 / 30 + 0.08, 1.0 / 30 + 0.12},
     {1.0 / 60, 0.0, 1.0 / 30, 0.08, 0.04}},
    {"ffmpeg 8.1's frames without a time, in seconds",
     kSeconds,
     {kNoTimeNs, kNoTimeNs, 0.1, 0.14},
     {0.0, 1.0 / 30, 2.0 / 30, 2.0 / 30 + 0.04},
     {1.0 / 60, 1.0 / 30, 1.0 / 30, 0.04}},
    {"GStreamer buffers without a timestamp step 1/30 s",
     kSeconds,
     {kGstNoTime, kGstNoTime, kGstNoTime, kGstNoTime},
     {0.0, 1.0 / 30, 2.0 / 30, 3.0 / 30},
     {1.0 / 60, 1.0 / 30, 1.0 / 30, 1.0 / 30}},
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

// The unit each caller's times come in.
TEST(FrameTime, UnitByCaller) {
  const unsigned avfilter8_1 = (11u << 16) | (14u << 8) | 100u;
  const unsigned avfilter8_0 = (11u << 16) | (4u << 8) | 100u;
  struct Case {
    const char* what;
    HostCaller caller;
    double unit;
  } cases[] = {
      {"melt, GStreamer", {}, kSeconds},
      {"ffmpeg 5.1", {true, (8u << 16) | (44u << 8) | 100u}, kMillis},
      {"ffmpeg 8.0", {true, avfilter8_0}, kMillis},
      {"ffmpeg 8.1", {true, avfilter8_1}, kSeconds},
      {"ffmpeg 9.0", {true, (12u << 16) | (1u << 8) | 100u}, kSeconds},
      {"static 7.1", {true, 0, ffmpegRelease(7, 1)}, kMillis},
      {"static 8.0", {true, 0, ffmpegRelease(8, 0)}, kMillis},
      {"static 8.1", {true, 0, ffmpegRelease(8, 1)}, kSeconds},
      {"static 10.0", {true, 0, ffmpegRelease(10, 0)}, kSeconds},
      {"static, no release named", {true, 0, 0}, kFromSteps},
  };
  for (const Case& c : cases) EXPECT_EQ(hostTimeScale(c.caller), c.unit) << c.what;
}

}  // namespace
