#pragma once
// A frei0r host's frame time as the plugin's clock reading. frei0r asks for
// seconds, and MLT, GStreamer and ffmpeg from libavfilter 11.14 (ffmpeg 8.1)
// on pass seconds; ffmpeg's frei0r filter before that passes milliseconds.
// The unit is known from the caller where its version is (hostTimeScale);
// for an ffmpeg whose version is not known (a static build naming no
// release) it is taken from the first step forward: below
// kFirstMillisecondStep units it is seconds (a frame every 2 s or more
// often), from there milliseconds (500 frames a second or fewer).
//
// The reading is the sum of the host's steps since the instance's first
// frame, so it starts at 0 whatever the first time is and never goes below
// 0: a step back (a seek) counts as 0 and the effect goes on from where it
// was; a step forward beyond kLongestHostStep counts as that much, which the
// clock takes as a gap and restarts the effect's time.
//
// Frames without a time count as one frame later, by the last real step
// (1/30 s before there is one), so the effect does not stand still. They come
// as ffmpeg's "no time", -2^63 time-base units (ffmpeg 5.1 passes them in
// some filter chains, the same for every frame), and as GStreamer's,
// GST_CLOCK_TIME_NONE (2^64 - 1 ns) in seconds (buffers without timestamps,
// as from multifilesrc).
#include "frei0r/host_caller.h"

struct HostTime {
  double scale = 1.0;  // seconds per host unit; 0 until the first step tells
  bool started = false;
  bool timed = false;            // a real time has been seen
  double last = 0.0;             // the previous real time, in the host's unit
  double lastStep = 1.0 / 30.0;  // seconds between the last two real times
  double reading = 0.0;          // seconds handed to the clock last
};

// Longer than the clock's 1 s restart gap.
constexpr double kLongestHostStep = 2.0;

// The smallest first step, in host units, taken for milliseconds.
constexpr double kFirstMillisecondStep = 2.0;

// ffmpeg's "no time" lies below this many host units at any time base down to
// a nanosecond, in seconds and in milliseconds alike.
constexpr double kNoTimeBelow = -1e9;

// GStreamer's "no time" as its frei0r element passes it: 2^64 - 1 ns in seconds.
constexpr double kGstreamerNoTime = 18446744073709551615.0 / 1e9;

// Seconds per unit of the caller's frame times; 0 when only the steps can tell.
double hostTimeScale(const HostCaller& caller);

// The clock reading for the host's frame `time`. A time that is not a
// number repeats the previous reading.
double hostSeconds(HostTime& host, double time);
