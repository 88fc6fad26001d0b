#include "frei0r/frame_rows.h"

namespace {

// libavfilter 8's frame pool and libavcodec's buffers both align rows to 64
// bytes, whatever the CPU: restricting ffmpeg to AVX2 (-cpuflags -avx512)
// leaves the padding as it is.
constexpr size_t kAvfilter8RowAlign = 64;

unsigned avfilterMajor(const HostCaller& caller) {
  return caller.avfilterVersion >> 16;
}

}  // namespace

size_t hostRowBytes(const HostCaller& caller, uint32_t width, std::string* refusal) {
  const size_t packed = size_t{width} * 4;
  // At a multiple of 16 pixels every known rule gives unpadded rows.
  if (!caller.ffmpegFilter || packed % kAvfilter8RowAlign == 0) return packed;
  if (avfilterMajor(caller) == 8)
    return (packed + kAvfilter8RowAlign - 1) / kAvfilter8RowAlign * kAvfilter8RowAlign;
  if (refusal) {
    const unsigned v = caller.avfilterVersion;
    const std::string version = v == 0 ? "of unknown version"
                                       : std::to_string(v >> 16) + "." +
                                             std::to_string((v >> 8) & 0xff) + "." +
                                             std::to_string(v & 0xff);
    *refusal = "width " + std::to_string(width) +
               " is not a multiple of 16, and this ffmpeg (libavfilter " + version +
               ") may pad its rows; scale to a width that is a multiple of 16 (e.g. scale=" +
               std::to_string((width + 15) / 16 * 16) + ":-2) before the filter";
  }
  return 0;
}
