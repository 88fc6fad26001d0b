#include "frei0r/frame_rows.h"

namespace {

// libavfilter 8's frame pool and libavcodec's buffers both align rows to 64
// bytes, whatever the CPU: restricting ffmpeg to AVX2 (-cpuflags -avx512)
// leaves the padding as it is.
constexpr size_t kAvfilter8RowAlign = 64;

// ffmpeg's frei0r filter allocates its output with a line alignment of 1 and
// copies an input whose line size differs into such a frame, so the rows it
// passes are packed; its earlier sources ask for an alignment of 16, which the
// frame pool applies to the width in pixels: the 64 bytes above. So says
// FFmpeg's own libavfilter/vf_frei0r.c (filter_frame) at libavfilter 9.11.100
// (between 6.0 and 6.1) and in the 7.x sources; 7.1 was measured packed at
// 352, 360 and 1080 wide, from decoders and after a conversion. Which 9.x
// before 9.11 (6.0 is 9.3) made the change is not known here.
constexpr unsigned kFirstPackedAvfilter = (9u << 16) | (11u << 8);

unsigned avfilterMajor(const HostCaller& caller) {
  return caller.avfilterVersion >> 16;
}

}  // namespace

size_t hostRowBytes(const HostCaller& caller, uint32_t width, std::string* refusal) {
  const size_t packed = size_t{width} * 4;
  // At a multiple of 16 pixels every known rule gives unpadded rows.
  if (!caller.ffmpegFilter || packed % kAvfilter8RowAlign == 0) return packed;
  const unsigned major = avfilterMajor(caller);
  if (major == 8)
    return (packed + kAvfilter8RowAlign - 1) / kAvfilter8RowAlign * kAvfilter8RowAlign;
  if (caller.avfilterVersion >= kFirstPackedAvfilter) return packed;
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
