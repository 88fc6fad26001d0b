/*
 * Turns a mask and colour picture, both top row first, into person statistics.
 * findLargestPersonRegion flood-fills the mask into work.labels, and estimateHead then reads those
 * labels, so it must run after it on the same work. Luma goes into 64-bin histograms for the whole
 * frame and for every person pixel, whichever region it lies in, and histogramPercentile reads the
 * 10, 50 and 90 % points from them. The work arrays are reused from call to call.
 */
#include "analysis/subject_statistics.h"

#include <algorithm>

namespace {

bool isPerson(float maskValue) {
  return maskValue >= 0.5f;
}

// Bin is luma times 64, so 0.5 falls in bin 32; values past the top, above 1 included, clamp to
// bin 63.
int lumaBin(float luma) {
  const float scaled = luma * 64.0f;
  if (!(scaled >= 0.0f)) return 0;  // also NaN
  if (scaled >= 63.0f) return kLumaBins - 1;
  return static_cast<int>(scaled);
}

// Head circle in the top band of the region, from the pixels of that region only.
void estimateHead(const PersonRegion& region, int w, int h, const std::vector<int32_t>& labels,
                  SubjectStatistics& out) {
  // The band is about a tenth of the box height, plus 2 rows; a landscape box 100 rows high gives
  // 12 rows.
  const int boxHeight = region.maxY - region.minY + 1;
  const float bandFraction = h < w ? 0.1f : 0.08f;
  const int band = std::max(static_cast<int>(bandFraction * static_cast<float>(boxHeight)) + 2, 2);
  const int endY = std::min(region.maxY + 1, region.minY + band);

  int count = 0;
  double sumX = 0.0;
  int maxRowWidth = 0;
  for (int y = region.minY; y < endY; ++y) {
    int left = -1;
    int right = -1;
    for (int x = region.minX; x <= region.maxX; ++x) {
      if (labels[static_cast<size_t>(y) * w + x] != region.label) continue;
      ++count;
      sumX += x;
      if (left < 0) left = x;
      right = x;
    }
    if (left >= 0) maxRowWidth = std::max(maxRowWidth, right - left + 1);
  }

  if (count > 0) {
    // Mean column of the band's region pixels, taken at pixel centres, as a fraction of the width.
    out.headCenter[0] = static_cast<float>((sumX / count + 0.5) / w);
  } else {
    out.headCenter[0] = (out.personBox[0] + out.personBox[2]) / 2.0f;
  }

  // The smaller of 9 % of the box height and half the widest band row; with a height of 100 and a
  // widest row of 14 this gives 7, so the centre sits 7.7 rows below the top.
  float radius =
      std::min(0.09f * static_cast<float>(boxHeight), static_cast<float>(maxRowWidth) * 0.5f);
  float offset;
  if (radius > 1.5f) {
    offset = 1.1f * radius;
  } else {
    radius = 1.5f;
    offset = 1.65f;
  }
  // The cap keeps the centre inside the band.
  offset = std::min(offset, static_cast<float>(band));
  out.headCenter[1] =
      1.0f - (offset + static_cast<float>(region.minY) + 0.5f) / static_cast<float>(h);
  out.headRadius = radius / static_cast<float>(h);
}

void setPercentiles(const int32_t* histogram, int32_t total, float luma[3]) {
  luma[0] = histogramPercentile(histogram, total, 0.1f);
  luma[1] = histogramPercentile(histogram, total, 0.5f);
  luma[2] = histogramPercentile(histogram, total, 0.9f);
}

}  // namespace

PersonRegion findLargestPersonRegion(const float* mask, int w, int h, StatisticsWork& work) {
  const size_t n = static_cast<size_t>(w) * h;
  // Labels are cleared on every call; the stack only grows.
  work.labels.assign(n, 0);
  // Every pixel is labelled before it is pushed, so the stack never holds more than n.
  if (work.stack.size() < n) work.stack.resize(n);
  int32_t* labels = work.labels.data();
  int32_t* stack = work.stack.data();

  PersonRegion best;
  int32_t label = 0;
  for (int32_t start = 0; start < static_cast<int32_t>(n); ++start) {
    if (labels[start] != 0 || !isPerson(mask[start])) continue;
    ++label;
    PersonRegion region;
    region.label = label;
    region.minX = w;
    region.minY = h;
    labels[start] = label;
    size_t top = 0;
    stack[top++] = start;

    while (top > 0) {
      const int32_t p = stack[--top];
      ++region.size;
      const int x = p % w;
      const int y = p / w;
      region.minX = std::min(region.minX, x);
      region.maxX = std::max(region.maxX, x);
      region.minY = std::min(region.minY, y);
      region.maxY = std::max(region.maxY, y);

      const int32_t neighbours[4] = {p - 1, p + 1, p - w, p + w};
      // These checks stop a neighbour at a row edge from wrapping onto the next row.
      const bool inside[4] = {x > 0, x<w - 1, y> 0, y < h - 1};
      for (int k = 0; k < 4; ++k) {
        const int32_t q = neighbours[k];
        if (!inside[k] || labels[q] != 0 || !isPerson(mask[q])) continue;
        labels[q] = label;
        stack[top++] = q;
      }
    }

    // Strict comparison keeps the earlier region when sizes are equal.
    if (region.size > best.size) best = region;
  }
  return best;
}

float histogramPercentile(const int32_t* histogram, int32_t total, float q) {
  // With total 100 and q 0.1, the target is 10; the floor of 1 still needs one counted pixel when
  // total times q rounds to 0.
  const int32_t target = std::max(static_cast<int32_t>(static_cast<float>(total) * q), 1);
  int32_t sum = 0;
  for (int j = 0; j < kLumaBins; ++j) {
    sum += histogram[j];
    if (sum >= target) return (static_cast<float>(j) + 0.5f) * 0.015625f;
  }
  return 1.0f;
}

void computeSubjectStatistics(const float* mask, const float* rgb, int w, int h,
                              int transparentCount, StatisticsWork& work, SubjectStatistics& out) {
  const int n = w * h;
  // Transparent means more than 0.5 % of pixels; at 256x144 that is 185 or more.
  out.inputHasAlpha = n / 200 < transparentCount;

  const PersonRegion region = findLargestPersonRegion(mask, w, h, work);
  // A person needs a region larger than 1/400 of the frame: at 256x144, 93 pixels or more.
  out.hasPerson = n / 400 < region.size;
  if (out.hasPerson) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    out.personBox[0] = static_cast<float>(region.minX) / fw;
    // Rows are counted from the top and the box is inclusive, so maxY + 1 flips to the lower v
    // edge.
    out.personBox[1] = 1.0f - static_cast<float>(region.maxY + 1) / fh;
    out.personBox[2] = static_cast<float>(region.maxX + 1) / fw;
    out.personBox[3] = 1.0f - static_cast<float>(region.minY) / fh;
    estimateHead(region, w, h, work.labels, out);
  } else {
    // Defaults the eased display drifts back to while nobody is there.
    const float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};
    std::copy(box, box + 4, out.personBox);
    out.headCenter[0] = 0.5f;
    out.headCenter[1] = 0.8f;
    out.headRadius = 0.06f;
  }

  std::fill(work.frameHistogram, work.frameHistogram + kLumaBins, 0);
  std::fill(work.personHistogram, work.personHistogram + kLumaBins, 0);
  int32_t personCount = 0;
  for (int p = 0; p < n; ++p) {
    const float* c = rgb + static_cast<size_t>(p) * 3;
    const float luma = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
    const int bin = lumaBin(luma);
    ++work.frameHistogram[bin];
    if (isPerson(mask[p])) {
      ++work.personHistogram[bin];
      ++personCount;
    }
  }

  setPercentiles(work.frameHistogram, n, out.frameLuma);
  // Too few person pixels give unreliable percentiles, so the person takes the frame's luma.
  if (personCount > n / 400) {
    setPercentiles(work.personHistogram, personCount, out.personLuma);
  } else {
    std::copy(out.frameLuma, out.frameLuma + 3, out.personLuma);
  }
}
