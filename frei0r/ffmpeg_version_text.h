#pragma once
// The release an ffmpeg program says it is. A statically linked ffmpeg has no
// libavfilter to ask for a version, but its program carries the text its
// `-version` prints: "%s version " followed by the release ("7.1.2",
// "n8.0", "9.0.2-static"), or by a build name ("N-118000-g1a2b3c4d5e")
// that names none.
#include <cstddef>

// A release's number as (major << 8 | minor).
constexpr unsigned ffmpegRelease(unsigned major, unsigned minor) {
  return major << 8 | minor;
}

// The release named by the first version text in `bytes` (a program's file),
// or 0 when there is none or it names no release.
unsigned ffmpegReleaseInText(const char* bytes, size_t size);
