#include "frei0r/host_time.h"

#include <algorithm>
#include <cmath>

double hostSeconds(HostTime& host, double time) {
  if (!std::isfinite(time)) return host.reading;
  if (!host.started) {
    host.started = true;
    host.last = time;
    return host.reading;
  }
  const double step = (time - host.last) * host.scale;
  host.last = time;
  host.reading += std::clamp(step, 0.0, kLongestHostStep);
  return host.reading;
}
