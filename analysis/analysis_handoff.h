#pragma once
// The hand-off between the GL thread and the analysis worker: one job slot,
// one result slot, the region of the next face crop and the frame aspect it is
// placed by. All of it sits behind one private lock; byte arrays cross by
// swapping, never by sharing, and nobody holds the lock while working.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/subject_info.h"

// A read-back picture for the worker.
struct AnalysisJob {
  std::vector<uint8_t> pixels;  // RGBA, bottom row first, then the face crop if any
  int32_t width = 0;
  int32_t height = 0;
  bool hasFace = false;
  float faceRoi[4] = {};  // x0 y0 w h of the face crop in input uv
  bool steady = true;     // blend the mask with the previous job's (live frames)
};

// What the worker found in one job.
struct AnalysisResult {
  std::vector<uint8_t> mask;  // one byte per pixel, bottom row first
  int32_t width = 0;
  int32_t height = 0;
  SubjectInfo info;
  const void* weights = nullptr;  // the segmentation weights that made it
};

// Why the worker's wait ended.
enum class JobWait { Job, Stop, Idle };

// The shared state at one instant, for tests and benchmarks.
struct HandoffSnapshot {
  bool stopRequested = false;
  bool jobPending = false;
  bool workerBusy = false;
  uint64_t resultSequence = 0;  // results published so far
  int32_t resultWidth = 0;
  int32_t resultHeight = 0;
  float faceRoi[4] = {};                // region of the next face crop
  const void* resultWeights = nullptr;  // the segmentation weights of the newest result
};

class AnalysisHandoff {
 public:
  // GL thread.
  // Records the frame's aspect (width / height) for the worker's face region
  // and tells whether the worker is idle: no job waits and none runs.
  bool noteFrame(float frameAspect);
  bool idle();
  // Blocks until the worker is idle (the job posted last is published or
  // dropped), at most `limit`; false when the limit ended the wait. Only while
  // a worker runs.
  bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::hours(24 * 365));
  // Copies n bytes in as the next job and wakes the worker. Only an idle
  // worker is given a job. Without `steady` the job's mask is its own alone.
  void postJob(const uint8_t* bytes, size_t n, int32_t width, int32_t height, bool hasFace,
               const float faceRoi[4], bool steady = true);
  // The region for the next face crop.
  void readFaceRoi(float roi[4]);
  // When a result newer than `consumedSequence` is there: swaps its mask into
  // `result`, copies the rest, advances `consumedSequence` and returns true.
  bool takeResult(uint64_t& consumedSequence, AnalysisResult& result);
  // Asks the worker to end; it finishes the job in hand first.
  void requestStop();
  // Once the worker is joined: clears the flags for the next worker and
  // wakes anyone waiting for it to be idle.
  void reset();

  // Worker.
  // Sleeps until a job or a stop request comes; false on a stop (a pending
  // job is then discarded). Swaps the job's pixels with `job.pixels`.
  bool waitForJob(AnalysisJob& job);
  // The same, giving up after `idleLimit` without a job or a stop.
  JobWait waitForJob(AnalysisJob& job, std::chrono::milliseconds idleLimit);
  // Swaps `result.mask` into the result slot as the newest result; with a
  // person in it, the next face crop follows the person's head.
  void publishResult(AnalysisResult& result);
  // The job in hand is done, published or not.
  void finishJob();

  HandoffSnapshot snapshot();

 private:
  std::mutex mutex;
  std::condition_variable wakeup;
  std::condition_variable settled;  // the worker became idle
  bool stopRequested = false;
  bool jobPending = false;
  bool workerBusy = false;
  AnalysisJob jobSlot;
  AnalysisResult resultSlot;
  uint64_t resultSequence = 0;
  float faceRoi[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  float frameAspect = 16.0f / 9.0f;
};
