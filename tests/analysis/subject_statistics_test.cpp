#include "analysis/subject_statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A network-resolution picture: mask and RGB input, rows from the top.
struct Picture {
  int w, h;
  std::vector<float> mask;
  std::vector<float> rgb;

  Picture(int width, int height, float grey = 0.0f)
      : w(width),
        h(height),
        mask(static_cast<size_t>(width) * height, 0.0f),
        rgb(static_cast<size_t>(width) * height * 3, grey) {}

  void person(int x0, int y0, int x1, int y1, float value = 1.0f) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) mask[static_cast<size_t>(y) * w + x] = value;
  }
  // `count` pixels from (0, row), count <= w, at exactly the 0.5 cut, which counts as person.
  void run(int count, int row) {
    for (int i = 0; i < count; ++i) mask[static_cast<size_t>(row) * w + i] = 0.5f;
  }
  void grey(int x0, int y0, int x1, int y1, float value) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = value;
  }

  SubjectStatistics stats(int transparentCount = 0) {
    // Stale values from an earlier job: every field must be written again.
    SubjectStatistics out{true, {-1, -1, -1, -1}, {-1, -1}, -1, {-1, -1, -1}, {-1, -1, -1}, true};
    computeSubjectStatistics(mask.data(), rgb.data(), w, h, transparentCount, work, out);
    return out;
  }
  StatisticsWork work;
};

void expectNoPersonDefaults(const SubjectStatistics& s) {
  EXPECT_FALSE(s.hasPerson);
  EXPECT_FLOAT_EQ(s.personBox[0], 0.3f);
  EXPECT_FLOAT_EQ(s.personBox[1], 0.1f);
  EXPECT_FLOAT_EQ(s.personBox[2], 0.7f);
  EXPECT_FLOAT_EQ(s.personBox[3], 0.9f);
  EXPECT_FLOAT_EQ(s.headCenter[0], 0.5f);
  EXPECT_FLOAT_EQ(s.headCenter[1], 0.8f);
  EXPECT_FLOAT_EQ(s.headRadius, 0.06f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.personLuma[i], s.frameLuma[i]);
}

TEST(SubjectStatistics, PersonAndTransparencyThresholdsFollowThePictureSize) {
  struct Case {
    int w, h, regionPixels, transparent;
    bool hasPerson, hasAlpha;
  };
  const Case cases[] = {
      {256, 256, 163, 327, false, false},
      {256, 256, 164, 328, true, true},
      {256, 144, 92, 184, false, false},
      {256, 144, 93, 185, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " region " << c.regionPixels);
    Picture pic(c.w, c.h);
    pic.run(c.regionPixels, 40);
    const SubjectStatistics s = pic.stats(c.transparent);
    EXPECT_EQ(s.hasPerson, c.hasPerson);
    EXPECT_EQ(s.inputHasAlpha, c.hasAlpha);
    if (!c.hasPerson) expectNoPersonDefaults(s);
  }
}

TEST(SubjectStatistics, EmptyMaskHasNoPersonAndFrameLumaForThePerson) {
  Picture pic(32, 16, 0.25f);
  pic.person(3, 3, 4, 4, 0.4999f);  // below the 0.5 cut
  expectNoPersonDefaults(pic.stats());
}

TEST(SubjectStatistics, LargestRegionTiesKeepTheFirstInScanOrder) {
  struct Rect {
    int x0, y0, x1, y1;
  };  // inclusive corners
  struct Case {
    const char* name;
    Rect a, b, winner;
  };
  const Case cases[] = {
      {"higher wins", {20, 2, 22, 4}, {2, 8, 4, 10}, {20, 2, 22, 4}},
      {"same rows, left wins", {2, 5, 4, 7}, {20, 5, 22, 7}, {2, 5, 4, 7}},
      {"first pixel decides, not the left edge", {2, 6, 4, 8}, {20, 5, 22, 7}, {20, 5, 22, 7}},
      {"larger wins when found later", {2, 9, 5, 11}, {20, 1, 22, 3}, {2, 9, 5, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic(32, 16);
    pic.person(c.a.x0, c.a.y0, c.a.x1, c.a.y1);
    pic.person(c.b.x0, c.b.y0, c.b.x1, c.b.y1);
    const PersonRegion r = findLargestPersonRegion(pic.mask.data(), pic.w, pic.h, pic.work);
    EXPECT_EQ(r.minX, c.winner.x0);
    EXPECT_EQ(r.minY, c.winner.y0);
    EXPECT_EQ(r.maxX, c.winner.x1);
    EXPECT_EQ(r.maxY, c.winner.y1);
    EXPECT_EQ(r.size, (c.winner.x1 - c.winner.x0 + 1) * (c.winner.y1 - c.winner.y0 + 1));
  }
}

TEST(SubjectStatistics, DiagonalNeighboursAreSeparateRegions) {
  Picture pic(8, 8);
  pic.person(0, 0, 1, 1);
  pic.person(2, 2, 3, 3);
  pic.person(4, 0, 4, 0);  // touches nothing
  pic.person(5, 1, 5, 1);  // diagonal to the one above
  const PersonRegion r = findLargestPersonRegion(pic.mask.data(), pic.w, pic.h, pic.work);
  EXPECT_EQ(r.label, 1);
  EXPECT_EQ(r.size, 4);
  EXPECT_EQ(r.maxX, 1);
  const auto label = [&](int x, int y) {
    return pic.work.labels[static_cast<size_t>(y) * pic.w + x];
  };
  EXPECT_EQ(label(1, 1), 1);
  EXPECT_EQ(label(4, 0), 2);
  EXPECT_EQ(label(5, 1), 3);  // labels follow scan order of each region's first pixel
  EXPECT_EQ(label(2, 2), 4);
  EXPECT_EQ(label(3, 0), 0);
}

TEST(SubjectStatistics, RegionFollowsWindingShapesAndEdges) {
  // A U along the left, bottom and right edges with a separate island inside it.
  Picture pic(6, 5);
  pic.person(0, 4, 5, 4);
  pic.person(0, 0, 0, 4);
  pic.person(5, 1, 5, 4);
  pic.person(2, 0, 3, 2);  // separate island inside the U
  const PersonRegion r = findLargestPersonRegion(pic.mask.data(), pic.w, pic.h, pic.work);
  EXPECT_EQ(r.size, 6 + 4 + 3);
  EXPECT_EQ(r.minX, 0);
  EXPECT_EQ(r.maxX, 5);
  EXPECT_EQ(r.minY, 0);
  EXPECT_EQ(r.maxY, 4);
}

TEST(SubjectStatistics, FullFrameLandscapePersonBoxIsWholePicture) {
  Picture pic(256, 144);
  pic.person(0, 0, 255, 143);
  const SubjectStatistics s = pic.stats();
  ASSERT_TRUE(s.hasPerson);
  EXPECT_EQ(s.personBox[0], 0.0f);
  EXPECT_EQ(s.personBox[1], 0.0f);
  EXPECT_EQ(s.personBox[2], 1.0f);
  EXPECT_EQ(s.personBox[3], 1.0f);
  EXPECT_FLOAT_EQ(s.headCenter[0], 0.5f);
}

TEST(SubjectStatistics, PersonBoxIsVUpUv) {
  Picture pic(256, 256);
  pic.person(64, 32, 127, 223);  // rows 32..223 from the top
  const SubjectStatistics s = pic.stats();
  ASSERT_TRUE(s.hasPerson);
  EXPECT_FLOAT_EQ(s.personBox[0], 0.25f);
  EXPECT_FLOAT_EQ(s.personBox[1], 0.125f);
  EXPECT_FLOAT_EQ(s.personBox[2], 0.5f);
  EXPECT_FLOAT_EQ(s.personBox[3], 0.875f);
}

TEST(SubjectStatistics, HeadCircleSitsInTheTopBandOfThePerson) {
  struct Rect {
    int x0, y0, x1, y1;
  };
  struct Case {
    const char* name;
    int w, h;
    std::vector<Rect> parts;  // the first one holds the person's top row
    float centerColumn;       // mean column of the band plus 0.5
    float rowsBelowTop;       // offset + 0.5
    float radiusPixels;
  };
  const Case cases[] = {
      // band trunc(0.08 * 100) + 2 = 10, r = min(9, 20), offset 9.9
      {"100 tall, 40 wide", 256, 256, {{50, 30, 89, 129}}, 70.0f, 10.4f, 9.0f},
      // a narrow top caps the radius at half the widest band row: r 5, offset 5.5
      {"narrow top", 256, 256, {{80, 30, 89, 39}, {50, 40, 129, 129}}, 85.0f, 6.0f, 5.0f},
      // an island inside the band and the box is another region and does not count:
      // the band holds only the 4-wide post, r = min(9, 2), offset 2.2
      {"other region in the band",
       256,
       256,
       {{50, 30, 53, 129}, {50, 120, 129, 129}, {100, 30, 119, 35}},
       52.0f,
       2.7f,
       2.0f},
      // 200 tall: band 18, r 18, offset 19.8 capped by the band
      {"offset capped by band", 256, 256, {{50, 20, 89, 219}}, 70.0f, 18.5f, 18.0f},
      // one row: r 0.09 becomes the 1.5 pixel minimum with offset 1.65
      {"minimum radius", 256, 256, {{10, 100, 209, 100}}, 110.0f, 2.15f, 1.5f},
      // landscape band is 10 %: trunc(14.4) + 2 = 16, r 12.96, offset 14.256
      {"landscape", 256, 144, {{0, 0, 255, 143}}, 128.0f, 14.756f, 12.96f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic(c.w, c.h);
    for (const Rect& r : c.parts) pic.person(r.x0, r.y0, r.x1, r.y1);
    const SubjectStatistics s = pic.stats();
    ASSERT_TRUE(s.hasPerson);
    const int top = c.parts[0].y0;
    EXPECT_NEAR(s.headCenter[0] * c.w, c.centerColumn, 1e-4);
    EXPECT_NEAR((1.0f - s.headCenter[1]) * c.h - top, c.rowsBelowTop, 1e-4);
    EXPECT_NEAR(s.headRadius * c.h, c.radiusPixels, 1e-4);
  }
}

TEST(SubjectStatistics, UniformFramesGiveTheirBinCentre) {
  struct Case {
    float grey;
    float percentile;
  };
  const Case cases[] = {{0.0f, 0.0078125f}, {1.0f, 0.9921875f}, {0.5f, 0.5078125f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grey);
    Picture pic(256, 144, c.grey);
    const SubjectStatistics s = pic.stats();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.frameLuma[i], c.percentile);
      EXPECT_EQ(s.personLuma[i], c.percentile);
    }
  }
}

TEST(SubjectStatistics, PersonLumaComesFromThePersonPixelsOnly) {
  Picture pic(256, 256, 0.0f);
  pic.person(0, 0, 15, 15);       // 256 person pixels
  pic.grey(0, 0, 15, 7, 1.0f);    // top half of the person white
  pic.grey(0, 8, 15, 15, 0.25f);  // bottom half luma 0.25: bin 16
  const SubjectStatistics s = pic.stats();
  EXPECT_EQ(s.personLuma[0], 16.5f / 64);
  EXPECT_EQ(s.personLuma[1], 16.5f / 64);  // 128 pixels reach the target of 128
  EXPECT_EQ(s.personLuma[2], 63.5f / 64);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.frameLuma[i], 0.5f / 64);
}

TEST(SubjectStatistics, HistogramPercentile) {
  int32_t histogram[kLumaBins] = {};
  histogram[0] = 10;
  histogram[5] = 10;
  histogram[63] = 1;
  struct Case {
    int32_t total;
    float q;
    float expected;
  };
  const Case cases[] = {
      {21, 0.1f, 0.5f / 64},   // target 2
      {21, 0.5f, 0.5f / 64},   // target trunc(10.5) = 10, reached exactly by bin 0
      {22, 0.5f, 5.5f / 64},   // target 11
      {21, 0.9f, 5.5f / 64},   // target 18
      {21, 1.0f, 63.5f / 64},  // target 21: the last pixel
      {22, 1.0f, 1.0f},        // never reached
      {0, 0.5f, 0.5f / 64},    // target at least 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " q " << c.q);
    EXPECT_EQ(histogramPercentile(histogram, c.total, c.q), c.expected);
  }
}

TEST(SubjectStatistics, WorkIsReusedAcrossJobsAndSizes) {
  StatisticsWork work;
  SubjectStatistics s;
  Picture square(256, 256);
  square.person(0, 0, 99, 99);
  Picture wide(256, 144);
  wide.person(200, 100, 219, 119);
  computeSubjectStatistics(square.mask.data(), square.rgb.data(), 256, 256, 0, work, s);
  EXPECT_TRUE(s.hasPerson);
  computeSubjectStatistics(wide.mask.data(), wide.rgb.data(), 256, 144, 0, work, s);
  ASSERT_TRUE(s.hasPerson);  // stale labels from the square job would merge regions
  EXPECT_FLOAT_EQ(s.personBox[0], 200.0f / 256);
  EXPECT_FLOAT_EQ(s.personBox[3], 1.0f - 100.0f / 144);
  const int32_t* labelsBefore = work.labels.data();
  computeSubjectStatistics(square.mask.data(), square.rgb.data(), 256, 256, 0, work, s);
  EXPECT_EQ(work.labels.data(), labelsBefore);
  EXPECT_FLOAT_EQ(s.personBox[2], 100.0f / 256);
}

}  // namespace
