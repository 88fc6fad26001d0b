#include "frei0r/host_time.h"

#include <cmath>

namespace {

// Into [0, kHostTimePeriod), negative times included.
double folded(double seconds) {
  const double r = std::fmod(seconds, kHostTimePeriod);
  return r < 0.0 ? r + kHostTimePeriod : r;
}

}  // namespace

double hostSeconds(HostTime& host, double time) {
  if (!std::isfinite(time)) return host.reading;
  const double seconds = time * host.scale;
  if (seconds < kNoTimeBelowSeconds) {
    host.reading = host.started ? folded(host.reading + host.lastStep) : 0.0;
  } else {
    // Only a step that looks like one frame stands in for frames without a time.
    const double step = seconds - host.last;
    if (host.timed && step > 0.0 && step < 1.0) host.lastStep = step;
    host.last = seconds;
    host.timed = true;
    host.reading = folded(seconds);
  }
  host.started = true;
  return host.reading;
}
