// The analyser's hand-off with its worker, on the headless context: results
// arrive without the GL thread waiting, stop and failure rules hold.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "analysis/analysis_handoff.h"
#include "analysis/analysis_worker.h"
#include "analysis/subject_analyzer.h"
#include "core/log_relay.h"
#include "tests/support/gl_test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::GLTest;

constexpr int kW = 64, kH = 36;  // wide: analysed at 256x144

std::atomic<int> gHookCalls{0};
std::atomic<bool> gHoldJob{false};
std::atomic<int> gThrowsLeft{0};

void testHook() {
  ++gHookCalls;
  while (gHoldJob.load()) std::this_thread::sleep_for(1ms);
  if (gThrowsLeft.load() > 0) {
    --gThrowsLeft;
    throw std::runtime_error("injected");
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Analyzer : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    gHookCalls = 0;
    gHoldJob = false;
    gThrowsLeft = 0;
    gAnalysisJobHook = testHook;
    std::vector<uint8_t> grey(kW * kH * 4, 128);
    for (size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
    input = testsupport::makeRgba8Texture(kW, kH, grey);
    host = testsupport::makeTarget(kW, kH);
  }
  void TearDown() override {
    gHoldJob = false;
    gAnalysisJobHook = nullptr;
    testsupport::releaseTarget(host);
    testsupport::deleteTexture(input);
  }

  void frame(SubjectAnalyzer& analyzer, int mode = kPersonAI) {
    const double t = now();
    analyzer.update(input, 1.0f, 1.0f, kW, kH, mode, 0.25f, false, t, 1.0 / 60.0, host.framebuffer);
  }

  // Frames at about 200 fps until `done` holds or the time runs out.
  template <typename Done>
  bool frameUntil(SubjectAnalyzer& analyzer, Done done, double seconds = 30.0) {
    const double end = now() + seconds;
    while (now() < end) {
      frame(analyzer);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  uint64_t published(SubjectAnalyzer& analyzer) {
    return analyzer.handoffSnapshot().resultSequence;
  }

  uint32_t input = 0;
  testsupport::TestTarget host;
};

TEST_F(Analyzer, AFlatFrameGivesAResultWithoutAPerson) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  ASSERT_TRUE(frameUntil(analyzer, [&] { return analyzer.haveResult; }));
  const HandoffSnapshot shared = analyzer.handoffSnapshot();
  EXPECT_EQ(shared.resultWidth, 256);
  EXPECT_EQ(shared.resultHeight, 144);
  EXPECT_FALSE(analyzer.displayInfo.hasPerson);
  frame(analyzer);
  const std::vector<uint8_t> mask =
      testsupport::readPixels(analyzer.maskTarget.framebuffer, kW, kH);
  for (size_t i = 0; i < mask.size(); i += 4) ASSERT_EQ(mask[i], 0) << "pixel " << i / 4;
  analyzer.deinitGL();
}

// A send reads back at pack alignment 1 and a pick-up uploads at unpack
// alignment 1; the host's own alignments are back after every frame.
TEST_F(Analyzer, SendsAndPickUpsLeaveTheHostsPixelStoreAlignments) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  int frames = 0, changed = 0;
  ASSERT_TRUE(frameUntil(analyzer, [&] {
    GLint pack = 0, unpack = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    ++frames;
    changed += pack != 2 || unpack != 8;
    return analyzer.haveResult;
  }));
  EXPECT_GE(analyzer.lastSendTime, 0.0) << "a read-back was started";
  EXPECT_EQ(changed, 0) << "of " << frames << " frames";
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  analyzer.deinitGL();
}

TEST_F(Analyzer, TheWorkerStartsWithTheFirstJob) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  frame(analyzer);
  EXPECT_GE(analyzer.lastSendTime, 0.0) << "the first frame is sent";
  EXPECT_FALSE(analyzer.workerRunning()) << "its read-back is not back yet: no job, no thread";
  ASSERT_TRUE(frameUntil(analyzer, [&] { return analyzer.workerRunning(); }));
  ASSERT_TRUE(frameUntil(analyzer, [&] { return analyzer.haveResult; }));
  analyzer.deinitGL();
  EXPECT_FALSE(analyzer.workerRunning());
}

TEST_F(Analyzer, InstancesShareTheirNetworksWeights) {
  constexpr int kInstances = 3;
  SubjectAnalyzer analyzers[kInstances];
  for (SubjectAnalyzer& a : analyzers) ASSERT_TRUE(a.initGL());
  ASSERT_TRUE(frameUntil(analyzers[0], [&] {
    bool all = true;
    for (int i = 1; i < kInstances; ++i) {
      frame(analyzers[i]);
      all = all && analyzers[i].haveResult;
    }
    return all && analyzers[0].haveResult;
  }));
  const void* weights = analyzers[0].handoffSnapshot().resultWeights;
  ASSERT_NE(weights, nullptr);
  for (SubjectAnalyzer& a : analyzers) {
    EXPECT_EQ(a.handoffSnapshot().resultWeights, weights);
    a.deinitGL();
  }
}

TEST_F(Analyzer, NoJobWaitsWhileAnotherRuns) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  gHoldJob = true;
  ASSERT_TRUE(frameUntil(analyzer, [&] { return gHookCalls.load() == 1; }));
  // The worker is held inside its job: frames go on, nothing queues behind it.
  for (int i = 0; i < 40; ++i) {
    frame(analyzer);
    const HandoffSnapshot shared = analyzer.handoffSnapshot();
    ASSERT_TRUE(shared.workerBusy);
    ASSERT_FALSE(shared.jobPending);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(published(analyzer), 0u);
  gHoldJob = false;
  ASSERT_TRUE(frameUntil(analyzer, [&] { return analyzer.haveResult; }));
  analyzer.deinitGL();
}

TEST_F(Analyzer, DeinitialisingWhileTheWorkerIsBusyFinishesTheJobAndJoins) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  gHoldJob = true;
  ASSERT_TRUE(frameUntil(analyzer, [&] { return gHookCalls.load() == 1; }));
  std::thread release([] {
    std::this_thread::sleep_for(100ms);
    gHoldJob = false;
  });
  analyzer.deinitGL();
  release.join();
  EXPECT_FALSE(analyzer.workerRunning());
  EXPECT_EQ(published(analyzer), 1u) << "the job in hand is published before the stop is seen";
  EXPECT_FALSE(analyzer.glReady);
  EXPECT_FALSE(analyzer.haveResult);
}

TEST_F(Analyzer, AStopSeenBeforeAPendingJobDiscardsIt) {
  AnalysisHandoff handoff;
  const std::vector<uint8_t> pixels(256 * 144 * 4, 0);
  const float roi[4] = {};
  handoff.postJob(pixels.data(), pixels.size(), 256, 144, false, roi);
  handoff.requestStop();
  std::thread worker(workerMain, std::ref(handoff));
  worker.join();
  EXPECT_EQ(gHookCalls.load(), 0);
  EXPECT_EQ(handoff.snapshot().resultSequence, 0u);
  handoff.reset();
  EXPECT_FALSE(handoff.snapshot().jobPending);
}

TEST_F(Analyzer, AFailingJobIsLoggedOncePerProcessAndTheNextJobRuns) {
  testsupport::LogCapture log;
  SubjectAnalyzer first, second;
  ASSERT_TRUE(first.initGL());
  ASSERT_TRUE(second.initGL());
  gThrowsLeft = 2;
  // One failing job in each of two analysers.
  ASSERT_TRUE(frameUntil(first, [&] {
    frame(second);
    return gThrowsLeft.load() == 0;
  }));
  ASSERT_TRUE(frameUntil(first, [&] { return first.haveResult; })) << "the next job still runs";
  ASSERT_TRUE(frameUntil(second, [&] { return second.haveResult; }));
  flushLog();
  int skipped = 0;
  for (const std::string& line : log.lines())
    if (line == "analysis frame skipped (exception)") ++skipped;
  EXPECT_EQ(skipped, 1);
  first.deinitGL();
  second.deinitGL();
}

TEST_F(Analyzer, FrameExactFramesWaitForTheirOwnResult) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  // One clock reading for every frame: the live rate would send only the first.
  const double t = now();
  auto exactFrame = [&] {
    analyzer.update(input, 1.0f, 1.0f, kW, kH, kPersonAI, 0.25f, false, t, 1.0 / 60.0,
                    host.framebuffer, AnalysisPolicy::FrameExact);
  };
  for (uint64_t i = 1; i <= 3; ++i) {
    exactFrame();
    EXPECT_EQ(published(analyzer), i);
    EXPECT_EQ(analyzer.consumedSequence, i) << "frame " << i << " drew with its own result";
  }
  gThrowsLeft = 1;
  exactFrame();
  EXPECT_EQ(published(analyzer), 3u) << "a failed job publishes nothing; the frame goes on";
  exactFrame();
  EXPECT_EQ(analyzer.consumedSequence, 4u);
  analyzer.deinitGL();
}

TEST_F(Analyzer, AFrameExactFrameWaitsNoLongerThanItsLimitAndSaysSoOnce) {
  testsupport::LogCapture log;
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  const double t = now();
  auto exactFrame = [&] {
    analyzer.update(input, 1.0f, 1.0f, kW, kH, kPersonAI, 0.25f, false, t, 1.0 / 60.0,
                    host.framebuffer, AnalysisPolicy::FrameExact);
  };
  exactFrame();
  ASSERT_EQ(published(analyzer), 1u);
  // A worker that does not come back: each frame is drawn all the same. The
  // short limit only while it is held: an emulated processor may take longer
  // than that for an ordinary analysis.
  const auto usualLimit = analyzer.frameExactWaitLimit;
  analyzer.frameExactWaitLimit = 200ms;
  gHoldJob = true;
  const double start = now();
  for (int i = 0; i < 3; ++i) exactFrame();
  EXPECT_LT(now() - start, 5.0) << "one bounded wait, then frames go on without waiting";
  EXPECT_EQ(published(analyzer), 1u);
  EXPECT_EQ(analyzer.consumedSequence, 1u) << "drawn with the newest result";
  gHoldJob = false;
  analyzer.frameExactWaitLimit = usualLimit;
  const double end = now() + 30.0;
  while (analyzer.handoffSnapshot().workerBusy && now() < end) std::this_thread::sleep_for(5ms);
  const uint64_t before = published(analyzer);
  EXPECT_EQ(before, 2u) << "the held job is published once it ends";
  exactFrame();
  EXPECT_EQ(published(analyzer), before + 1) << "the worker is back: frames wait again";
  EXPECT_EQ(analyzer.consumedSequence, before + 1);
  flushLog();
  int said = 0;
  for (const std::string& line : log.lines())
    if (line.find("analysis took over 0.2 s") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
  analyzer.deinitGL();
}

TEST_F(Analyzer, WholeFrameReleasesTheMaskAndSendsNothing) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  for (int i = 0; i < 5; ++i) {
    frame(analyzer, kPersonWholeFrame);
    std::this_thread::sleep_for(35ms);
  }
  EXPECT_EQ(analyzer.maskTarget.framebuffer, 0u);
  EXPECT_FALSE(analyzer.workerRunning()) << "no worker starts for whole-frame treatment";
  EXPECT_EQ(analyzer.lastSendTime, -1.0);
  analyzer.deinitGL();
}

TEST_F(Analyzer, InputAlphaSendsNothingAndUsesTheInputsAlpha) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  for (int i = 0; i < 5; ++i) {
    frame(analyzer, kPersonInputAlpha);
    std::this_thread::sleep_for(35ms);
  }
  EXPECT_EQ(analyzer.lastSendTime, -1.0);
  EXPECT_FALSE(analyzer.workerRunning()) << "no worker starts when no job is ever sent";
  const std::vector<uint8_t> mask =
      testsupport::readPixels(analyzer.maskTarget.framebuffer, kW, kH);
  for (size_t i = 0; i < mask.size(); i += 4)
    ASSERT_EQ(mask[i], 255) << "an opaque input is all person";
  analyzer.deinitGL();
}

TEST_F(Analyzer, TheMaskKeepsTheAspectOfViewportsTooLargeFor32BitProducts) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  const double t = now();
  // Wide and tall sizes whose products with 1280 overflow 32 bits.
  analyzer.update(input, 1.0f, 1.0f, 2000000, 2000000, kPersonInputAlpha, 0.25f, false, t,
                  1.0 / 60.0, host.framebuffer);
  EXPECT_EQ(analyzer.maskTarget.color.width, 1280);
  EXPECT_EQ(analyzer.maskTarget.color.height, 1280);
  analyzer.update(input, 1.0f, 1.0f, 2000000, 4000000, kPersonInputAlpha, 0.25f, false, t,
                  1.0 / 60.0, host.framebuffer);
  EXPECT_EQ(analyzer.maskTarget.color.width, 640);
  EXPECT_EQ(analyzer.maskTarget.color.height, 1280);
  analyzer.deinitGL();
}

TEST_F(Analyzer, TheMasksLongerSideStaysWithin1280ForExtremeShapes) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  const struct {
    int32_t width, height, maskWidth, maskHeight;
  } cases[] = {
      {3, 5000, 1, 1280},      {5000, 3, 1280, 1},      {1, 100000, 1, 1280},
      {1920, 1080, 1280, 720}, {1080, 1920, 720, 1280}, {640, 480, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    analyzer.update(input, 1.0f, 1.0f, c.width, c.height, kPersonInputAlpha, 0.25f, false, now(),
                    1.0 / 60.0, host.framebuffer);
    EXPECT_EQ(analyzer.maskTarget.color.width, c.maskWidth);
    EXPECT_EQ(analyzer.maskTarget.color.height, c.maskHeight);
  }
  analyzer.deinitGL();
}

// A mask target whose texture cannot be made: here a pixel-unpack buffer too
// small for it, as a careless host might leave bound, fails the upload.
TEST_F(Analyzer, AMaskThatCannotBeMadeGivesTheWhiteMaskSaidOnceAndIsNotRetriedEachFrame) {
  SubjectAnalyzer analyzer;
  ASSERT_TRUE(analyzer.initGL());
  testsupport::LogCapture log;
  GLuint tooSmall = 0;
  glGenBuffers(1, &tooSmall);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, tooSmall);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
  for (int i = 0; i < 4; ++i) frame(analyzer, kPersonInputAlpha);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glDeleteBuffers(1, &tooSmall);

  EXPECT_EQ(analyzer.maskTarget.color.id, 0u) << "no texture without storage reaches the effect";
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, analyzer.maskTexture());
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 1) << "the white 1x1 mask";
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("cannot be made"), std::string::npos) << log.lines()[0];

  frame(analyzer, kPersonInputAlpha);
  EXPECT_EQ(analyzer.maskTarget.color.id, 0u) << "not retried at the size that failed";
  analyzer.update(input, 1.0f, 1.0f, kW / 2, kH / 2, kPersonInputAlpha, 0.25f, false, now(),
                  1.0 / 60.0, host.framebuffer);
  EXPECT_NE(analyzer.maskTarget.color.id, 0u) << "another size is tried";
  EXPECT_EQ(log.lines().size(), 1u);
  analyzer.deinitGL();
}

}  // namespace
