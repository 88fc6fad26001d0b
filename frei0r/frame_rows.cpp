#include "frei0r/frame_rows.h"

#include "frei0r/ffmpeg_version_text.h"

namespace {

// libavfilter 8's frame pool and libavcodec's buffers both align rows to 64
// bytes, whatever the CPU: restricting ffmpeg to AVX2 (-cpuflags -avx512)
// leaves the padding as it is.
constexpr size_t kAvfilter8RowAlign = 64;

// ffmpeg's frei0r filter allocates its output with a line alignment of 1 and
// copies an input whose line size differs into such a frame, so the rows it
// passes are packed; its earlier sources ask for an alignment of 16, which the
// frame pool applies to the width in pixels: the 64 bytes above. The change
// came between ffmpeg 5.1 and 6.0 (libavfilter 9.3); 7.1 and 9.0 were
// measured packed at 352, 360 and 1080 wide, from decoders and after a
// conversion.
constexpr unsigned kFirstPackedAvfilter = 9u << 16;
constexpr unsigned kFirstPackedRelease = ffmpegRelease(6, 0);

enum class Rows { Packed, Padded, Unknown };

Rows ffmpegRows(const HostCaller& caller) {
  if (caller.avfilterVersion != 0) {
    if (caller.avfilterVersion >= kFirstPackedAvfilter) return Rows::Packed;
    return caller.avfilterVersion >> 16 == 8 ? Rows::Padded : Rows::Unknown;
  }
  if (caller.ffmpegRelease >= kFirstPackedRelease) return Rows::Packed;
  return caller.ffmpegRelease >> 8 == 5 ? Rows::Padded : Rows::Unknown;
}

std::string versionText(const HostCaller& caller) {
  const unsigned v = caller.avfilterVersion;
  if (v != 0)
    return "libavfilter " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." +
           std::to_string(v & 0xff);
  if (caller.ffmpegRelease != 0)
    return "release " + std::to_string(caller.ffmpegRelease >> 8) + "." +
           std::to_string(caller.ffmpegRelease & 0xff);
  return "libavfilter of unknown version";
}

}  // namespace

size_t hostRowBytes(const HostCaller& caller, uint32_t width, std::string* refusal) {
  const size_t packed = size_t{width} * 4;
  // At a multiple of 16 pixels every known rule gives unpadded rows.
  if (!caller.ffmpegFilter || packed % kAvfilter8RowAlign == 0) return packed;
  switch (ffmpegRows(caller)) {
    case Rows::Packed:
      return packed;
    case Rows::Padded:
      return (packed + kAvfilter8RowAlign - 1) / kAvfilter8RowAlign * kAvfilter8RowAlign;
    case Rows::Unknown:
      break;
  }
  if (refusal)
    *refusal = "width " + std::to_string(width) + " is not a multiple of 16, and this ffmpeg (" +
               versionText(caller) +
               ") may pad its rows; scale to a width that is a multiple of 16 (e.g. scale=" +
               std::to_string((width + 15) / 16 * 16) + ":-2) before the filter";
  return 0;
}
