// vyr-render's renders are frame-exact: a person moving across a clip is
// drawn in every frame with that frame's own mask, from the first frame on,
// as the frei0r module draws it in ffmpeg, and a render gives the same bytes
// however it is paced and however busy the machine is. Another vendor's
// plugin is rendered live, with one note saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/cli_run.h"

namespace {

using clitest::run;
using clitest::RunResult;

constexpr int kWidth = 320, kHeight = 180;
constexpr int kFrames = 24;

// The look with its output alpha as the mask: AI Person over a transparent
// background, no grain or scan lines. The frei0r module takes the same values
// by position (Threshold, BG Threshold, Grain, BG Color, Background,
// Scanlines, Mix, Person).
const std::vector<std::string> kMaskSettings = {
    "--set", "Threshold=0.5",          "--set", "BG Threshold=0.38", "--set", "Grain=0",
    "--set", "Background=Transparent", "--set", "Scanlines=0",       "--set", "Person=AI Person"};
const char* const kFrei0rMaskSettings = "0.5|0.38|0|Red|y|0|1|AI Person";

// Spins every core while it lives: the analysis has to share the machine.
class BusyMachine {
 public:
  BusyMachine() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads.emplace_back([this] {
        while (busy.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyMachine() {
    busy = false;
    for (std::thread& t : threads) t.join();
  }

 private:
  std::atomic<bool> busy{true};
  std::vector<std::thread> threads;
};

struct Figures {
  std::vector<double> offMask;  // per frame, share of pixels
  double median() const {
    std::vector<double> v = offMask;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  }
  double worst() const {
    return offMask.empty() ? 0.0 : *std::max_element(offMask.begin(), offMask.end());
  }
};

class FrameExactCli : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    scratch_ = clitest::makeScratch("vyr-frame-exact-test");
    // The photo of a person as a 144-pixel tile, moving 12 pixels a frame
    // across a flat background without a person; lossless, so vyr-render and
    // ffmpeg read the same pixels.
    const RunResult made = run(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=0x4a6a8a:s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":r=30",
         "-loop", "1", "-i", testsupport::dataFile("media/astronaut_halfbody.png"),
         "-filter_complex",
         "[1]scale=144:144[p];[0][p]overlay=x='12*n-30':y=18:shortest=1,format=rgb24", "-frames:v",
         std::to_string(kFrames), "-c:v", "ffv1", path("moving.mkv")},
        scratch_);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  static void TearDownTestSuite() { clitest::removeTree(scratch_); }

  static std::string path(const std::string& name) { return scratch_ + "/" + name; }

  // The reference: the frei0r module in ffmpeg, which analyses every frame
  // before it draws it.
  static void renderReference() {
    const RunResult ref =
        run({"env", std::string("FREI0R_PATH=") + VYR_FREI0R_DIR, "ffmpeg", "-v", "error", "-y",
             "-i", path("moving.mkv"), "-vf",
             std::string("format=rgba,frei0r=vyr_threshold:") + kFrei0rMaskSettings, "-f",
             "rawvideo", "-pix_fmt", "rgba", path("reference.rgba")},
            scratch_);
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
  }

  static RunResult render(std::vector<std::string> args) {
    args.insert(args.begin(), VYR_RENDER_PATH);
    return run(args, scratch_);
  }

  // The moving clip as a PNG sequence in `folder`, with the mask settings.
  static void renderClip(const std::string& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {path("moving.mkv"), "-o", path(folder + "_%03d.png")};
    args.insert(args.end(), kMaskSettings.begin(), kMaskSettings.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = render(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  static std::string framePath(const std::string& folder, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, "_%03d.png", frame + 1);
    return path(folder + name);
  }

  // Straight RGBA of every frame, as ffmpeg decodes the sequence.
  static std::vector<uint8_t> decodeSequence(const std::string& folder) {
    const RunResult r = run({"ffmpeg", "-v", "error", "-y", "-i", path(folder + "_%03d.png"), "-f",
                             "rawvideo", "-pix_fmt", "rgba", path(folder + ".rgba")},
                            scratch_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return testsupport::readBytes(path(folder + ".rgba"));
  }

  // Per frame, the share of pixels whose alpha is on the other side of one
  // half from the reference's same frame.
  static Figures offOwnMask(const std::vector<uint8_t>& rgba) {
    const std::vector<uint8_t> reference = testsupport::readBytes(path("reference.rgba"));
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    EXPECT_EQ(reference.size(), frameBytes * kFrames);
    EXPECT_EQ(rgba.size(), reference.size());
    Figures figures;
    for (size_t start = 0; start + frameBytes <= std::min(rgba.size(), reference.size());
         start += frameBytes) {
      int off = 0;
      for (size_t i = start + 3; i < start + frameBytes; i += 4)
        off += (rgba[i] >= 128) != (reference[i] >= 128);
      figures.offMask.push_back(static_cast<double>(off) / (kWidth * kHeight));
    }
    return figures;
  }

  static std::string scratch_;
};
std::string FrameExactCli::scratch_;

double opaqueShare(const std::vector<uint8_t>& rgba, int frame) {
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
  int opaque = 0;
  for (size_t i = frame * frameBytes + 3; i < (frame + 1) * frameBytes && i < rgba.size(); i += 4)
    opaque += rgba[i] >= 128;
  return static_cast<double>(opaque) / (kWidth * kHeight);
}

TEST_F(FrameExactCli, EveryFrameCarriesItsOwnMaskFromTheFirstOn) {
#ifdef VYR_TOOLS_SANITIZED
  GTEST_SKIP() << "an instrumented frei0r module cannot load into the uninstrumented ffmpeg";
#endif
  ASSERT_NO_FATAL_FAILURE(renderReference());
  ASSERT_NO_FATAL_FAILURE(renderClip("exact", {}));
  const std::vector<uint8_t> exact = decodeSequence("exact");
  const Figures figures = offOwnMask(exact);
  ASSERT_EQ(figures.offMask.size(), static_cast<size_t>(kFrames));
  EXPECT_GT(opaqueShare(exact, 0), 0.08) << "the first frame carries its mask";
  for (int i = 0; i < kFrames; ++i)
    EXPECT_LE(figures.offMask[i], 0.02) << "frame " << i << " is off its own mask";

  // What a live host shows, for the figures only: the mask trails the person.
  ASSERT_NO_FATAL_FAILURE(renderClip("live", {"--live"}));
  const Figures live = offOwnMask(decodeSequence("live"));
  std::printf(
      "pixels off their own frame's mask: frame-exact median %.2f %%, worst %.2f %%; "
      "--live median %.2f %%, worst %.2f %%\n",
      100 * figures.median(), 100 * figures.worst(), 100 * live.median(), 100 * live.worst());
  RecordProperty("frame_exact_worst_percent", std::to_string(100 * figures.worst()));
  RecordProperty("live_worst_percent", std::to_string(100 * live.worst()));
}

TEST_F(FrameExactCli, SameBytesWhateverThePacingAndTheLoad) {
  ASSERT_NO_FATAL_FAILURE(renderClip("first", {}));
  ASSERT_NO_FATAL_FAILURE(renderClip("fast", {"--fast"}));
  {
    const BusyMachine busy;
    ASSERT_NO_FATAL_FAILURE(renderClip("loaded", {}));
  }
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const std::vector<uint8_t> first = testsupport::readBytes(framePath("first", i));
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(testsupport::readBytes(framePath("fast", i)) == first) << "--fast";
    EXPECT_TRUE(testsupport::readBytes(framePath("loaded", i)) == first) << "loaded machine";
  }
}

// A picture's settle frames are frame-exact too: one frame is enough for the
// person, and a busy machine changes nothing.
TEST_F(FrameExactCli, PicturesAreFrameExact) {
  const std::string photo = testsupport::dataFile("media/astronaut_halfbody.png");
  std::vector<std::string> args = {photo, "-o", path("photo_one.png"), "--settle", "0"};
  args.insert(args.end(), kMaskSettings.begin(), kMaskSettings.end());
  RunResult r = render(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RunResult decoded = run({"ffmpeg", "-v", "error", "-y", "-i", path("photo_one.png"), "-f",
                                 "rawvideo", "-pix_fmt", "rgba", path("photo_one.rgba")},
                                scratch_);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  const std::vector<uint8_t> one = testsupport::readBytes(path("photo_one.rgba"));
  int opaque = 0;
  for (size_t i = 3; i < one.size(); i += 4) opaque += one[i] >= 128;
  EXPECT_GT(opaque, static_cast<int>(one.size() / 4 / 10)) << "the person in the only frame";

  args = {photo, "-o", path("photo_a.png"), "--settle", "0.3"};
  args.insert(args.end(), kMaskSettings.begin(), kMaskSettings.end());
  r = render(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  args[2] = path("photo_b.png");
  {
    const BusyMachine busy;
    r = render(args);
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<uint8_t> a = testsupport::readBytes(path("photo_a.png"));
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(testsupport::readBytes(path("photo_b.png")) == a);
}

TEST_F(FrameExactCli, AnotherVendorsPluginIsRenderedLiveAndSaysSoOnce) {
  const std::string note = "offers no frame-exact frames";
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++n;
    return n;
  };
  RunResult r = render({path("moving.mkv"), "-o", path("plain_%03d.png"), "--fast", "--plugin",
                        VYR_PLAIN_PLUGIN_PATH});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(count(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("rendered live"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::readBytes(framePath("plain", kFrames - 1)).empty());
  // Asked for live: nothing to say.
  r = render({path("moving.mkv"), "-o", path("plain_live_%03d.png"), "--fast", "--live", "--plugin",
              VYR_PLAIN_PLUGIN_PATH});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(count(r.err), 0) << r.err;
  // The project's own plugin, named with --plugin, is frame-exact: no note.
  r = render({path("moving.mkv"), "-o", path("own_%03d.png"), "--plugin", VYR_PLUGIN_PATH});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(count(r.err), 0) << r.err;
}

}  // namespace
