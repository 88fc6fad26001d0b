#pragma once
// A frei0r host's frame time as the plugin's clock reading. frei0r asks for
// seconds, but ffmpeg's frei0r filter passes milliseconds. The unit is judged
// once per instance, on the first step forward between two frames: a step of
// 1 or more is milliseconds (ffmpeg at 30 fps steps by 33.3), a smaller one
// seconds.
struct HostTime {
  bool started = false;
  double first = 0.0;  // the instance's first frame time, in the host's unit
  double last = 0.0;
  double scale = 0.0;  // seconds per host unit; 0: not judged yet
};

// Seconds since the instance's first frame. A time that is not a number
// repeats the previous one.
double hostSeconds(HostTime& host, double time);
