#include "frei0r/host_time.h"

#include <cmath>

double hostSeconds(HostTime& host, double time) {
  if (!std::isfinite(time)) time = host.started ? host.last : 0.0;
  if (!host.started) {
    host.started = true;
    host.first = time;
  } else if (host.scale == 0.0 && time > host.last) {
    host.scale = time - host.last >= 1.0 ? 0.001 : 1.0;
  }
  host.last = time;
  return (time - host.first) * (host.scale == 0.0 ? 1.0 : host.scale);
}
