#pragma once
// A frei0r host's frame time as the effect's time. frei0r asks for seconds,
// and MLT, GStreamer and ffmpeg from libavfilter 11.14 (ffmpeg 8.1) on pass
// seconds; ffmpeg's frei0r filter before that passes milliseconds. The unit
// is known from the caller where its version is (hostTimeScale); for an
// ffmpeg whose version is not known (a static build naming no release) it is
// taken from the first step forward: below kFirstMillisecondStep units it is
// seconds (a frame every 2 s or more often), from there milliseconds (500
// frames a second or fewer). Until that step, times are read as seconds.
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
  double reading = 0.0;          // seconds handed to the effect last
};

// The effect's time repeats with this period (seconds).
constexpr double kHostTimePeriod = 3600.0;

// The smallest first step, in host units, taken for milliseconds.
constexpr double kFirstMillisecondStep = 2.0;

// ffmpeg's "no time" lies below this many host units at any time base down to
// a nanosecond, in seconds and in milliseconds alike.
constexpr double kNoTimeBelow = -1e9;

// GStreamer's "no time" as its frei0r element passes it: 2^64 - 1 ns in seconds.
constexpr double kGstreamerNoTime = 18446744073709551615.0 / 1e9;

// Seconds per unit of the caller's frame times; 0 when only the steps can tell.
double hostTimeScale(const HostCaller& caller);

// The effect's time for the host's frame `time`. A time that is not a
// number repeats the previous reading.
double hostSeconds(HostTime& host, double time);
