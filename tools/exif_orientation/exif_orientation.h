#pragma once
// A phone stores a photo as its sensor saw it and says in the JPEG's EXIF
// block how to turn it for display. Tools that read photos apply it, so that
// what they work on is what a viewer shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How many bytes from the start of a file hold its EXIF block (a JPEG's APP
// segments are at most 64 KiB each and come first).
constexpr size_t kExifSearchBytes = 256 * 1024;

// 1 (as stored) to 8, from the EXIF block of a JPEG's first bytes; 1 when
// there is none or it cannot be read.
int exifOrientation(const std::vector<uint8_t>& fileStart);
// The first kExifSearchBytes of a file (fewer when it is shorter).
std::vector<uint8_t> readFileStart(const std::string& path);

// Turns or mirrors interleaved pixels (top row first) for an orientation of
// 2 to 8; width and height swap for 5 to 8. Other values leave them as they are.
void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int channels,
                  int orientation);
