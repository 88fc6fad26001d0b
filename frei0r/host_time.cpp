#include "frei0r/host_time.h"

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

// Into [0, kHostTimePeriod), negative times included.
double folded(double seconds) {
  const double r = std::fmod(seconds, kHostTimePeriod);
  return r < 0.0 ? r + kHostTimePeriod : r;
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
  if (isNoTime(time)) {
    host.reading = host.started ? folded(host.reading + host.lastStep) : 0.0;
  } else {
    const double units = time - host.last;
    if (host.timed && host.scale == kFromSteps && units > 0.0)
      host.scale = units < kFirstMillisecondStep ? kSeconds : kMilliseconds;
    const double scale = host.scale == kFromSteps ? kSeconds : host.scale;
    // Only a step that looks like one frame stands in for frames without a time.
    const double step = units * scale;
    if (host.timed && step > 0.0 && step < 1.0) host.lastStep = step;
    host.last = time;
    host.timed = true;
    host.reading = folded(time * scale);
  }
  host.started = true;
  return host.reading;
}
