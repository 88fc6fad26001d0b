// Instance churn: instances made and destroyed over and over, each with its
// worker in the middle of a job, sometimes two alive at once. Nothing may be
// left behind: no thread, no growing memory (the sanitizer run adds LSan).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_worker.h"
#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"
#include "tests/support/process_stats.h"
#include "tests/support/gl_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes hold freed memory back, so RSS says nothing there.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

namespace {

using namespace std::chrono_literals;
using testsupport::GLTest;

constexpr int kW = 320, kH = 180;
constexpr int kCycles = 200;
constexpr int kWarmUpCycles = 20;  // RSS is compared with its value after these
constexpr size_t kRssMargin = 16u << 20;
constexpr int kRealJobEvery = 25;  // other jobs are skipped by throwing, as a failing job would

// Jobs wait in the hook while a cycle holds them, so that the worker is
// provably busy when the instance goes away.
std::atomic<bool> gHoldJobs{false};
std::atomic<bool> gRunJobs{false};
std::atomic<int> gJobsStarted{0};

void holdingJobHook() {
  gJobsStarted.fetch_add(1);
  while (gHoldJobs.load()) std::this_thread::sleep_for(200us);
  if (!gRunJobs.load()) throw std::runtime_error("job skipped by the churn test");
}

FFMixed pointerInput(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

bool workerBusy(FxPlugin* plugin) {
  return plugin->analyzer.handoffSnapshot().workerBusy;
}

// Threads come and go asynchronously only in Mesa; ours are joined. A joined
// thread may still be listed for an instant while the kernel retires it.
int settledThreadCount(int expected) {
  int count = threadCount();
  for (int i = 0; i < 200 && count != expected; ++i) {
    std::this_thread::sleep_for(5ms);
    count = threadCount();
  }
  return count;
}

class InstanceChurn : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (IsSkipped()) return;
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + i / 4096);
    input = testsupport::makeRgba8Texture(kW, kH, pixels);
    target = testsupport::makeTarget(kW, kH);
    texture = FFGLTexture{kW, kH, kW, kH, input};
    gAnalysisJobHook.store(holdingJobHook);
  }
  void TearDown() override {
    gAnalysisJobHook.store(nullptr);
    gHoldJobs.store(false);
    testsupport::releaseTarget(target);
    testsupport::deleteTexture(input);
  }

  FxPlugin* make() {
    const FFGLViewport viewport{0, 0, kW, kH};
    return static_cast<FxPlugin*>(
        ffglDispatch(kFFInstantiateGL, pointerInput(&viewport), nullptr).PointerValue);
  }

  bool frame(FxPlugin* plugin) {
    FFGLTexture* inputs[1] = {&texture};
    const FFGLProcess record{1, inputs, target.framebuffer};
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    return ffglDispatch(kFFProcessOpenGL, pointerInput(&record), plugin).UIntValue == kFFSuccess;
  }

  // Frames on `plugin` (and on `other`, if any) until its worker holds a job.
  bool framesUntilBusy(FxPlugin* plugin, FxPlugin* other) {
    for (int i = 0; i < 5000; ++i) {
      if (!frame(plugin)) return false;
      if (other && !frame(other)) return false;
      if (workerBusy(plugin)) return true;
    }
    return false;
  }

  void destroy(FxPlugin* plugin) {
    EXPECT_EQ(ffglDispatch(kFFDeinstantiateGL, pointerInput(nullptr), plugin).UIntValue,
              kFFSuccess);
  }

  GLuint input = 0;
  testsupport::TestTarget target;
  FFGLTexture texture{};
};

TEST_F(InstanceChurn, TwoHundredCyclesWithBusyWorkersLeaveNoThreadAndNoGrowth) {
  testsupport::LogCapture log;

  // Warm-up: Mesa starts its own threads on first use.
  gRunJobs.store(true);
  FxPlugin* first = make();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(framesUntilBusy(first, nullptr));
  destroy(first);
  glFinish();
  const int baseline = settledThreadCount(-1);

  size_t rssAfterWarmUp = 0;
  FxPlugin* other = nullptr;  // kept from the previous cycle
  int mostThreads = baseline;
  int busyCycles = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    gRunJobs.store(cycle % kRealJobEvery == 0);
    gHoldJobs.store(true);
    FxPlugin* plugin = make();
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(framesUntilBusy(plugin, other)) << "the worker never took a job";
    ++busyCycles;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(frame(plugin));
      if (other) {
        ASSERT_TRUE(frame(other));
      }
    }
    ASSERT_TRUE(workerBusy(plugin));
    mostThreads = std::max(mostThreads, threadCount());
    EXPECT_EQ(threadCount(), baseline + (other ? 2 : 1));

    // Released, the job runs (or throws) while the instance is torn down.
    gHoldJobs.store(false);
    if (other) {
      destroy(other);
      other = nullptr;
    }
    if (cycle % 3 == 1)
      other = plugin;
    else
      destroy(plugin);
    EXPECT_EQ(settledThreadCount(baseline + (other ? 1 : 0)), baseline + (other ? 1 : 0));
    if (cycle + 1 == kWarmUpCycles) rssAfterWarmUp = residentBytes();
  }
  if (other) destroy(other);
  glFinish();

  const int threadsEnd = settledThreadCount(baseline);
  const size_t rssEnd = residentBytes();
  std::printf(
      "churn: %d cycles, %d with the worker busy at teardown; threads %d after warm-up,"
      " %d at most, %d at the end; RSS %.1f MiB after %d cycles, %.1f MiB at the end\n",
      kCycles, busyCycles, baseline, mostThreads, threadsEnd,
      static_cast<double>(rssAfterWarmUp) / (1 << 20), kWarmUpCycles,
      static_cast<double>(rssEnd) / (1 << 20));
  EXPECT_EQ(threadsEnd, baseline);
  if (kMeasureMemory) {
    EXPECT_LE(rssEnd, rssAfterWarmUp + kRssMargin);
  }

  // The only line allowed is the one-per-process note about skipped jobs.
  for (const std::string& line : log.lines()) EXPECT_EQ(line, "analysis frame skipped (exception)");
}

}  // namespace
