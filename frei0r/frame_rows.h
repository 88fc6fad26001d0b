#pragma once
// Where a host's frame rows lie. frei0r promises rows of exactly width x 4
// bytes; libavfilter 8 (ffmpeg 5.x) passes its own frames as they are, rows
// padded to 64 bytes, for the input and the output alike (seen from decoders
// straight into the filter, after conversions and after a crop). libavfilter
// 9 and later (ffmpeg 6.0 on) pass packed rows. For an ffmpeg whose version
// is not known here, or one before 5.0, the padding is not known, so widths
// where it would matter are refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frei0r/host_caller.h"

// Bytes from one row's start to the next in the caller's frames of `width`
// pixels; 0, with a one-line reason and cure in `refusal`, when that cannot
// be known for certain.
size_t hostRowBytes(const HostCaller& caller, uint32_t width, std::string* refusal);
