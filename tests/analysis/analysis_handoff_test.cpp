// The hand-off between the GL thread and the worker, without GL: what each
// side gets, and that arrays cross by swapping.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "analysis/analysis_handoff.h"

namespace {

TEST(AnalysisHandoff, AJobAndItsResultCrossOnceEach) {
  AnalysisHandoff handoff;
  EXPECT_TRUE(handoff.noteFrame(1.0f)) << "a new hand-off is idle";

  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const float roi[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  handoff.postJob(pixels.data(), pixels.size(), 2, 1, true, roi);
  EXPECT_FALSE(handoff.idle()) << "a pending job makes the worker occupied";

  AnalysisJob job;
  job.pixels = {9};  // the worker's old array goes back to the slot
  ASSERT_TRUE(handoff.waitForJob(job));
  EXPECT_EQ(job.pixels, pixels);
  EXPECT_EQ(job.width, 2);
  EXPECT_EQ(job.height, 1);
  EXPECT_TRUE(job.hasFace);
  EXPECT_EQ(job.faceRoi[3], 0.4f);
  HandoffSnapshot shared = handoff.snapshot();
  EXPECT_FALSE(shared.jobPending);
  EXPECT_TRUE(shared.workerBusy);

  uint64_t consumed = 0;
  AnalysisResult taken;
  EXPECT_FALSE(handoff.takeResult(consumed, taken)) << "nothing published yet";

  AnalysisResult result;
  result.mask = {10, 20};
  result.width = 2;
  result.height = 1;
  result.info.hasPerson = true;
  handoff.publishResult(result);
  handoff.finishJob();
  EXPECT_TRUE(handoff.idle());

  ASSERT_TRUE(handoff.takeResult(consumed, taken));
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(taken.mask, (std::vector<uint8_t>{10, 20}));
  EXPECT_EQ(taken.width, 2);
  EXPECT_TRUE(taken.info.hasPerson);
  EXPECT_FALSE(handoff.takeResult(consumed, taken)) << "a result is taken over once";

  // With a person found, the next face crop moved away from its start.
  float next[4];
  handoff.readFaceRoi(next);
  EXPECT_NE(next[0], 0.35f);
}

TEST(AnalysisHandoff, AStopWakesAWaitingWorkerAndResetClearsIt) {
  AnalysisHandoff handoff;
  bool gotJob = true;
  std::thread worker([&] {
    AnalysisJob job;
    gotJob = handoff.waitForJob(job);
  });
  handoff.requestStop();
  worker.join();
  EXPECT_FALSE(gotJob);
  EXPECT_TRUE(handoff.snapshot().stopRequested);
  handoff.reset();
  EXPECT_FALSE(handoff.snapshot().stopRequested);
}

// Two results in turn: each is taken once, and a take with nothing new in
// between gives nothing (the slot then holds the first mask's array).
TEST(AnalysisHandoff, OverTwoResultsEachIsTakenOnceAndAThirdTakeGivesNothing) {
  AnalysisHandoff handoff;
  uint64_t consumed = 0;
  AnalysisResult taken;
  for (uint8_t value : {uint8_t{10}, uint8_t{20}}) {
    AnalysisResult result;
    result.mask = {value, value};
    result.width = 2;
    result.height = 1;
    handoff.publishResult(result);
    ASSERT_TRUE(handoff.takeResult(consumed, taken)) << int(value);
    EXPECT_EQ(taken.mask, (std::vector<uint8_t>{value, value}));
  }
  EXPECT_EQ(consumed, 2u);
  EXPECT_FALSE(handoff.takeResult(consumed, taken)) << "the first, stale mask came back";
  EXPECT_EQ(taken.mask, (std::vector<uint8_t>{20, 20}));
}

// A thread waiting for the worker to be idle is woken by whatever ends the
// wait: a stop that discards the pending job, or a reset. Before either it
// stays blocked.
TEST(AnalysisHandoff, AStopThatDiscardsTheJobAndAResetEachWakeWaitUntilIdle) {
  const float roi[4] = {};
  const uint8_t pixel[4] = {};
  for (const bool byReset : {false, true}) {
    SCOPED_TRACE(byReset ? "reset" : "stop");
    AnalysisHandoff handoff;
    handoff.postJob(pixel, 4, 1, 1, false, roi);
    std::future<void> waiter = std::async(std::launch::async, [&] { handoff.waitUntilIdle(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    if (byReset) {
      handoff.reset();
    } else {
      handoff.requestStop();
      AnalysisJob job;
      EXPECT_FALSE(handoff.waitForJob(job));
      EXPECT_FALSE(handoff.snapshot().jobPending) << "the discarded job is not pending";
    }
    const bool woken = waiter.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(woken);
    if (!woken) {
      handoff.reset();
      handoff.finishJob();  // wakes it, so that the test can end
    }
    waiter.get();
  }
}

}  // namespace
