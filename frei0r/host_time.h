#pragma once
// A frei0r host's frame time as the effect's time. frei0r asks for seconds,
// and MLT and GStreamer pass seconds; ffmpeg's frei0r filter passes
// milliseconds. The unit is known from the caller, never guessed from the
// steps (a host at 1 fps steps by 1 s).
//
// The reading is the frame's own time, folded into one hour, and nothing
// else: a frame looks the same whichever frames an instance drew before it.
// That is what makes a render reproducible when the host spreads its frames
// over instances (MLT gives each of its rendering threads an instance of its
// own, and each sees every other frame or so, in no set order), and what
// makes a frame of a render match the same frame in an editor's preview,
// however playback got there. The fold keeps the time small enough for the
// GPU's 32-bit floats at any time a host gives (a recording's clock, a
// negative start).
//
// ffmpeg 5.1 passes frames without a time in some filter chains (a scale
// before the filter, on some inputs) as -2^63 time-base units, the same for
// every frame. Such a frame counts as one frame later, by the last real step
// (1/30 s before there is one), so the effect does not stand still.
struct HostTime {
  double scale = 1.0;  // seconds per host unit
  bool started = false;
  bool timed = false;            // a real time has been seen
  double last = 0.0;             // the previous real time, in seconds
  double lastStep = 1.0 / 30.0;  // seconds between the last two real times
  double reading = 0.0;          // seconds handed to the effect last
};

// The effect's time repeats with this period (seconds).
constexpr double kHostTimePeriod = 3600.0;

// Times before this many seconds are "no time" (ffmpeg's -2^63 units are
// below -10^12 s at any time base down to a nanosecond).
constexpr double kNoTimeBelowSeconds = -1e12;

// The effect's time for the host's frame `time`. A time that is not a
// number repeats the previous reading.
double hostSeconds(HostTime& host, double time);
