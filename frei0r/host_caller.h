#pragma once
// Which program called into the module, judged from the library the call came
// from. Hosts differ in what frei0r leaves to them in practice: ffmpeg's
// frei0r filter passed milliseconds where frei0r asks for seconds until
// libavfilter 11.14 (ffmpeg 8.1), and its older versions hand over rows padded
// past width x 4 bytes.
struct HostCaller {
  bool ffmpegFilter = false;     // libavfilter's frei0r filter
  unsigned avfilterVersion = 0;  // libavfilter's own version (major << 16 | minor << 8 | micro)
  // For an ffmpeg linked statically, with no libavfilter to ask: the release
  // its program's version text names (major << 8 | minor), 0 for none.
  unsigned ffmpegRelease = 0;
};

// The caller of the entry point whose return address is given
// (`__builtin_return_address(0)` taken in the entry point itself).
HostCaller hostCallerAt(const void* returnAddress);
