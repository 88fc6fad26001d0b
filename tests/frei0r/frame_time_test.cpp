// Frame times in, the effect's time and steps out: the live plugin's clock,
// and the frei0r module's frame times as frei0r hosts pass them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frei0r/ffmpeg_version_text.h"

#include "frei0r/host_time.h"
#include "shell/frame_clock.h"

namespace {

// Host units: seconds per unit of a frei0r host's time, as the caller decides.
constexpr double kSeconds = 1.0;    // MLT, GStreamer
constexpr double kMillis = 0.001;   // ffmpeg's frei0r filter before 8.1
constexpr double kFromSteps = 0.0;  // a static ffmpeg naming no release

const double kNaN = std::nan("");
// ffmpeg's time for a first frame without one: -2^63 units of 1/25 s, in ms.
const double kNoTime = -9223372036854775808.0 / 25.0 * 1000.0;
// The same in seconds at a nanosecond time base, ffmpeg 8.1 on.
const double kNoTimeNs = -9223372036854775808.0 / 1e9;
// GStreamer's buffer without a timestamp, as its frei0r element passes it.
const double kGstNoTime = static_cast<double>(UINT64_MAX) / 1e9;

// The live plugin's clock: readings of its own clock in, the effect's time
// and step out.
struct ClockCase {
  const char* what;
  std::vector<double> in;
  std::vector<double> time;  // the effect's time per frame
  std::vector<double> step;  // deltaTime per frame
};

const ClockCase kClockCases[] = {
    {"readings 1/60 s apart",
     {10.0, 10.0 + 1.0 / 60, 10.0 + 2.0 / 60},
     {0.0, 1.0 / 60, 2.0 / 60},
     {1.0 / 60, 1.0 / 60, 1.0 / 60}},
    {"a 0.5 s gap steps 0.25 and time goes on", {3.0, 3.5}, {0.0, 0.5}, {1.0 / 60, 0.25}},
    {"a 1.5 s gap steps 0.25 and time restarts",
     {3.0, 3.1, 4.6},
     {0.0, 0.1, 0.0},
     {1.0 / 60, 0.1, 0.25}},
    {"a repeated or earlier reading steps 0",
     {5.0, 5.2, 5.2, 5.1},
     {0.0, 0.2, 0.2, 0.1},
     {1.0 / 60, 0.2, 0.0, 0.0}},
};

TEST(FrameTime, TableOfLiveClockReadings) {
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.what);
    FrameClock clock;
    for (size_t i = 0; i < c.in.size(); ++i) {
      const ClockStep step = advanceFrameClock(clock, c.in[i]);
      EXPECT_NEAR(step.time, c.time[i], 1e-9) << "frame " << i;
      EXPECT_NEAR(step.deltaTime, c.step[i], 1e-9) << "frame " << i;
    }
  }
}

// A frei0r host's frame times in, the effect's time out: the frame's own
// time, whatever came before it.
struct HostCase {
  const char* what;
  double hostUnit;
  std::vector<double> in;
  std::vector<double> time;  // the effect's time per frame
};

const HostCase kHostCases[] = {
    {"ffmpeg: milliseconds at 30 fps",
     kMillis,
     {0.0, 100.0 / 3, 200.0 / 3, 100.0},
     {0.0, 1.0 / 30, 2.0 / 30, 0.1}},
    {"melt: seconds, starting inside the clip",
     kSeconds,
     {12.0, 12.04, 12.08},
     {12.0, 12.04, 12.08}},
    {"milliseconds with a jump of 3 s",
     kMillis,
     {0.0, 40.0, 3040.0, 3080.0},
     {0.0, 0.04, 3.04, 3.08}},
    {"a time that is not a number repeats the last",
     kSeconds,
     {0.0, 0.04, kNaN, 0.08},
     {0.0, 0.04, 0.04, 0.08}},
    {"a seek back is the earlier frame's time",
     kSeconds,
     {10.0, 10.04, 10.08, 5.0, 5.04},
     {10.0, 10.04, 10.08, 5.0, 5.04}},
    {"times fold into an hour", kSeconds, {3600.0, 3600.04, 7205.5}, {0.0, 0.04, 5.5}},
    {"negative times fold into the hour before",
     kSeconds,
     {-0.5, -0.46, 3.0},
     {3599.5, 3599.54, 3.0}},
    {"ffmpeg's first frame without a time, then milliseconds",
     kMillis,
     {kNoTime, 40.0, 80.0, 120.0},
     {0.0, 0.04, 0.08, 0.12}},
    {"ffmpeg's frames without a time step 1/30 s, or by the last real step",
     kMillis,
     {kNoTime, kNoTime, kNoTime, 1000.0, 1040.0, kNoTime},
     {0.0, 1.0 / 30, 2.0 / 30, 1.0, 1.04, 1.08}},
    {"a repeated time, then frames without one: they go on by the last real step",
     kMillis,
     {0.0, 40.0, 40.0, kNoTime, kNoTime, kNoTime},
     {0.0, 0.04, 0.04, 0.08, 0.12, 0.16}},
    {"seconds at 1 fps", kSeconds, {0.0, 1.0, 2.0, 3.0}, {0.0, 1.0, 2.0, 3.0}},
    {"ffmpeg 8.1's frames without a time, in seconds",
     kSeconds,
     {kNoTimeNs, kNoTimeNs, 0.1, 0.14},
     {0.0, 1.0 / 30, 0.1, 0.14}},
    {"GStreamer buffers without a timestamp step 1/30 s",
     kSeconds,
     {kGstNoTime, kGstNoTime, kGstNoTime, kGstNoTime},
     {0.0, 1.0 / 30, 2.0 / 30, 3.0 / 30}},
    {"a static ffmpeg's seconds at 24 fps: the first step tells",
     kFromSteps,
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24},
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24}},
    {"a static ffmpeg's milliseconds at 24 fps: the first step tells",
     kFromSteps,
     {0.0, 1000.0 / 24, 2000.0 / 24, 3000.0 / 24},
     {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24}},
    {"a static ffmpeg's seconds at 1 fps", kFromSteps, {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}},
    {"a static ffmpeg: frames without a time before the first step, then milliseconds",
     kFromSteps,
     {0.0, kNoTime, 80.0, 120.0},
     {0.0, 1.0 / 30, 0.08, 0.12}},
};

TEST(FrameTime, TableOfHostFrameTimes) {
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(c.what);
    HostTime host;
    host.scale = c.hostUnit;
    for (size_t i = 0; i < c.in.size(); ++i)
      EXPECT_NEAR(hostSeconds(host, c.in[i]), c.time[i], 1e-9) << "frame " << i;
  }
}

// MLT's parallel rendering: one instance per rendering thread, each seeing
// some of the frames. Every frame gets the time a single instance gives it.
TEST(FrameTime, InstancesThatSeeSomeFramesReadTheSameTimes) {
  HostTime all, even, odd;
  for (int frame = 0; frame < 90; ++frame) {
    const double time = frame / 30.0;
    const double reading = hostSeconds(all, time);
    EXPECT_EQ(hostSeconds(frame % 2 == 0 ? even : odd, time), reading) << "frame " << frame;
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
