// The plugin file's frame-exact entry, driven as vyr-render drives it: a
// person moving across the frame is drawn in every frame with that frame's
// own mask, from the first frame on, and the same frames at the same times
// give the same bytes however the host paces them and however busy the
// machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_driver.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/plugin_file.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

enum Param : uint32_t { kGrain = 2, kBackground = 4, kScanlines = 5, kPerson = 7 };

constexpr int kWidth = 320, kHeight = 180;
constexpr int kTile = 144;  // the photo's side in the frame
constexpr int kStep = 12;   // pixels the photo moves each frame
constexpr int kFrames = 8;
constexpr double kFrameTime = 1.0 / 30.0;

// Straight RGBA, top row first: the photo of a person, shrunk to a tile,
// `step` steps along a flat background without a person.
std::vector<uint8_t> movingFrame(const std::vector<uint8_t>& photo, int photoSide, int step) {
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
  const int left = kStep * step - 30, top = 18;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
      const int tx = x - left, ty = y - top;
      if (tx >= 0 && tx < kTile && ty >= 0 && ty < kTile) {
        const uint8_t* q = &photo[(static_cast<size_t>(ty * photoSide / kTile) * photoSide +
                                   tx * photoSide / kTile) *
                                  4];
        p[0] = q[0], p[1] = q[1], p[2] = q[2];
      } else {
        p[0] = 74, p[1] = 106, p[2] = 138;
      }
      p[3] = 255;
    }
  }
  return frame;
}

// Share of pixels whose alpha is on different sides of one half.
double maskDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int differ = 0;
  for (size_t i = 3; i < a.size(); i += 4) differ += (a[i] >= 128) != (b[i] >= 128);
  return static_cast<double>(differ) / (a.size() / 4);
}

double opaqueShare(const std::vector<uint8_t>& rgba) {
  int opaque = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) opaque += rgba[i] >= 128;
  return static_cast<double>(opaque) / (rgba.size() / 4);
}

// How a host hands the frames over.
enum class Pacing { BackToBack, ClipPace, Loaded };

class PluginFrameExact : public testsupport::PluginFileTest<testsupport::GLTest> {
 protected:
  static void SetUpTestSuite() {
    PluginFileTest::SetUpTestSuite();
    int w = 0, h = 0;
    const std::vector<uint8_t> photo =
        testsupport::loadRgba(testsupport::dataFile("media/astronaut_halfbody.png"), &w, &h);
    ASSERT_EQ(w, h);
    for (int i = 0; i < kFrames; ++i)
      frames.push_back(toGLPixels({kWidth, kHeight, movingFrame(photo, w, i)}));
  }

  // An instance in AI Person mode whose output alpha is the mask: no grain or
  // scan lines, transparent background.
  void open(FrameDriver& driver) {
    ASSERT_TRUE(openFrameDriver(driver, plugin, kWidth, kHeight, 120.0f, nullptr));
    ASSERT_TRUE(useFrameExact(driver));
    for (auto [index, value] :
         {std::pair{kPerson, 1.0f}, {kBackground, 1.0f}, {kGrain, 0.0f}, {kScanlines, 0.0f}})
      ASSERT_TRUE(setParam(plugin, driver.instance, index, value));
  }

  // The outputs of frames `first`.. of the clip on a fresh instance, GL pixels.
  std::vector<std::vector<uint8_t>> render(Pacing pacing, int first = 0, int count = kFrames) {
    FrameDriver driver;
    std::vector<std::vector<uint8_t>> out;
    open(driver);
    std::atomic<bool> busy{pacing == Pacing::Loaded};
    std::vector<std::thread> load;
    // As many spinning threads as cores: the analysis worker has to share.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; busy && i < cores; ++i)
      load.emplace_back([&busy] {
        while (busy.load(std::memory_order_relaxed)) {
        }
      });
    const auto start = std::chrono::steady_clock::now();
    for (int i = first; i < first + count; ++i) {
      const double seconds = (i - first) * kFrameTime;
      if (pacing == Pacing::ClipPace)
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::duration<double>(seconds)));
      Picture output;
      std::string error;
      EXPECT_TRUE(renderFrame(driver, frames[static_cast<size_t>(i)], seconds, &output, &error))
          << error;
      out.push_back(output.rgba);
    }
    busy = false;
    for (std::thread& t : load) t.join();
    closeFrameDriver(driver);
    return out;
  }

  static inline std::vector<Picture> frames;
};

TEST_F(PluginFrameExact, EveryFrameCarriesItsOwnMaskFromTheFirstOn) {
  const auto clip = render(Pacing::BackToBack);
  ASSERT_EQ(clip.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // The frame alone on a fresh instance: its own mask, nothing earlier.
    const auto alone = render(Pacing::BackToBack, i, 1);
    EXPECT_GT(opaqueShare(clip[i]), 0.08) << "the person is drawn";
    EXPECT_LT(maskDifference(clip[i], alone[0]), 0.02);
    if (i > 0) {
      EXPECT_GT(maskDifference(clip[i], clip[i - 1]), 0.02) << "the person moved";
    }
  }
}

TEST_F(PluginFrameExact, SameBytesWhateverThePacingAndTheLoad) {
  const auto backToBack = render(Pacing::BackToBack);
  for (Pacing pacing : {Pacing::ClipPace, Pacing::Loaded}) {
    SCOPED_TRACE(pacing == Pacing::ClipPace ? "at the clip's pace" : "on a loaded machine");
    const auto other = render(pacing);
    ASSERT_EQ(other.size(), backToBack.size());
    for (size_t i = 0; i < other.size(); ++i)
      EXPECT_TRUE(other[i] == backToBack[i]) << "frame " << i;
  }
}

TEST_F(PluginFrameExact, RefusesFramesWithoutATimeOrARecord) {
  FrameDriver driver;
  ASSERT_NO_FATAL_FAILURE(open(driver));
  uploadFrameInput(driver, frames[0]);
  const FFGLTexture texture{kWidth, kHeight, kWidth, kHeight, driver.inputTexture};
  for (double bad : {-1.0 / 30.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(processFrameExact(plugin, driver.instance, &texture, driver.framebuffer, bad));
  }
  EXPECT_EQ(plugin.frameExactEntry(driver.instance, nullptr, 0.0), kFFFail);
  EXPECT_FALSE(processFrameExact(plugin, nullptr, &texture, driver.framebuffer, 0.0));
  // The instance takes good frames afterwards.
  EXPECT_TRUE(processFrameExact(plugin, driver.instance, &texture, driver.framebuffer, 0.0));
  closeFrameDriver(driver);
}

}  // namespace
