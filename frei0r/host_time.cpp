#include "frei0r/host_time.h"

#include <algorithm>
#include <cmath>

double hostSeconds(HostTime& host, double time) {
  if (!std::isfinite(time)) return host.reading;
  const bool noTime = time * host.scale < kNoTimeBelowSeconds;
  if (!host.started) {
    host.started = true;
  } else if (noTime || !host.timed) {
    host.reading += host.lastStep;
  } else {
    const double step = std::clamp((time - host.last) * host.scale, 0.0, kLongestHostStep);
    host.reading += step;
    // Only a step that looks like one frame stands in for frames without a time.
    if (step > 0.0 && step < 1.0) host.lastStep = step;
  }
  if (!noTime) {
    host.last = time;
    host.timed = true;
  }
  return host.reading;
}
