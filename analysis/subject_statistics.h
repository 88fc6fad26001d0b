#pragma once
// Person statistics of one analysed picture: the largest person region, its
// box and head estimate, the luma ranges of person and frame, and whether the
// input was partly transparent. Runs on the worker on the network-resolution
// picture, rows counted from the top.

#include <cstdint>
#include <vector>

constexpr int kLumaBins = 64;

// The person part of SubjectInfo; field names and meanings match it.
// Positions are input uv, v up.
struct SubjectStatistics {
  bool hasPerson = false;
  float personBox[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0, x1, y1
  float headCenter[2] = {0.5f, 0.8f};
  float headRadius = 0.06f;                   // fraction of the frame height
  float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10, 50, 90 % luma
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
  bool inputHasAlpha = false;
};

// Working arrays kept by the worker from job to job; they grow only when the
// picture size grows.
struct StatisticsWork {
  std::vector<int32_t> labels;  // region label per pixel, 0 = none
  std::vector<int32_t> stack;   // pixel indices waiting to be visited
  int32_t frameHistogram[kLumaBins] = {};
  int32_t personHistogram[kLumaBins] = {};
};

// A 4-connected region of mask values >= 0.5, box in pixels (rows from the top).
struct PersonRegion {
  int32_t label = 0;  // 0 when the mask has no person pixel
  int32_t size = 0;
  int32_t minX = 0, maxX = -1, minY = 0, maxY = -1;
};

// Labels every region into work.labels and returns the largest; on equal sizes
// the one found first in scan order.
PersonRegion findLargestPersonRegion(const float* mask, int w, int h, StatisticsWork& work);

// Centre luma of the bin where the running count first reaches total * q
// (at least 1); 1.0 when it never does.
float histogramPercentile(const int32_t* histogram, int32_t total, float q);

// mask: w*h values 0..1; rgb: w*h RGB triples 0..1, same order; transparentCount:
// pixels whose alpha byte was below 128.
void computeSubjectStatistics(const float* mask, const float* rgb, int w, int h,
                              int transparentCount, StatisticsWork& work, SubjectStatistics& out);
