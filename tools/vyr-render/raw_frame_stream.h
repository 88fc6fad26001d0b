#pragma once
// Rendered frames as a stream ffmpeg reads with each frame's own time and
// the pixel shape: uncompressed RGBA in a minimal Matroska stream (a header,
// then one cluster per frame). Raw video alone would carry neither.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The stream header for frames of width x height RGBA, shown with the given
// sample aspect ratio.
std::vector<uint8_t> rawStreamHeader(int width, int height, int sarNum, int sarDen);
// What goes before one frame's `frameBytes` of RGBA (top row first) at
// `seconds` (microsecond precision).
std::vector<uint8_t> rawStreamFramePrefix(double seconds, size_t frameBytes);
