#pragma once
// A frei0r host's frame time as the plugin's clock reading. frei0r asks for
// seconds, and MLT and GStreamer pass seconds; ffmpeg's frei0r filter passes
// milliseconds. The unit is known from the caller, never guessed from the
// steps (a host at 1 fps steps by 1 s).
//
// The reading is the sum of the host's steps since the instance's first
// frame, so it starts at 0 whatever the first time is and never goes below
// 0: a step back (a seek) counts as 0 and the effect goes on from where it
// was; a step forward beyond kLongestHostStep counts as that much, which the
// clock takes as a gap and restarts the effect's time.
//
// ffmpeg 5.1 passes frames without a time in some filter chains (a scale
// before the filter, on some inputs) as -2^63 time-base units, the same for
// every frame. Such a frame counts as one frame later, by the last real step
// (1/30 s before there is one), so the effect does not stand still.
struct HostTime {
  double scale = 1.0;  // seconds per host unit
  bool started = false;
  bool timed = false;            // a real time has been seen
  double last = 0.0;             // the previous real time, in the host's unit
  double lastStep = 1.0 / 30.0;  // seconds between the last two real times
  double reading = 0.0;          // seconds handed to the clock last
};

// Longer than the clock's 1 s restart gap.
constexpr double kLongestHostStep = 2.0;

// Times before this many seconds are "no time" (ffmpeg's -2^63 units are
// below -10^12 s at any time base down to a nanosecond).
constexpr double kNoTimeBelowSeconds = -1e12;

// The clock reading for the host's frame `time`. A time that is not a
// number repeats the previous reading.
double hostSeconds(HostTime& host, double time);
