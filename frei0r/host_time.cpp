#include "frei0r/host_time.h"

#include <algorithm>
#include <cmath>

#include "frei0r/ffmpeg_version_text.h"

namespace {

// ffmpeg's frei0r filter passes seconds from libavfilter 11.14 (ffmpeg 8.1) on.
constexpr unsigned kFirstAvfilterInSeconds = (11u << 16) | (14u << 8);
constexpr unsigned kFirstReleaseInSeconds = ffmpegRelease(8, 1);

constexpr double kSeconds = 1.0;
constexpr double kMilliseconds = 0.001;
constexpr double kFromSteps = 0.0;

bool isNoTime(double time) {
  return time < kNoTimeBelow || std::fabs(time - kGstreamerNoTime) < 1.0;
}

}  // namespace

double hostTimeScale(const HostCaller& caller) {
  if (!caller.ffmpegFilter) return kSeconds;
  if (caller.avfilterVersion != 0)
    return caller.avfilterVersion >= kFirstAvfilterInSeconds ? kSeconds : kMilliseconds;
  if (caller.ffmpegRelease != 0)
    return caller.ffmpegRelease >= kFirstReleaseInSeconds ? kSeconds : kMilliseconds;
  return kFromSteps;
}

double hostSeconds(HostTime& host, double time) {
  if (!std::isfinite(time)) return host.reading;
  const bool noTime = isNoTime(time);
  if (!host.started) {
    host.started = true;
  } else if (noTime || !host.timed) {
    host.reading += host.lastStep;
  } else {
    const double units = time - host.last;
    if (host.scale == kFromSteps && units > 0.0)
      host.scale = units < kFirstMillisecondStep ? kSeconds : kMilliseconds;
    const double step = std::clamp(units * host.scale, 0.0, kLongestHostStep);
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
