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
// clock takes as a gap and restarts the effect's time, and an absurd time
// (ffmpeg's first frame may carry "no time", -2^63 units) cannot swallow
// the small steps after it.
struct HostTime {
  double scale = 1.0;  // seconds per host unit
  bool started = false;
  double last = 0.0;     // the previous frame's time, in the host's unit
  double reading = 0.0;  // seconds handed to the clock last
};

// Longer than the clock's 1 s restart gap.
constexpr double kLongestHostStep = 2.0;

// The clock reading for the host's frame `time`. A time that is not a
// number repeats the previous reading.
double hostSeconds(HostTime& host, double time);
