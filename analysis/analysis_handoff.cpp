#include "analysis/analysis_handoff.h"

#include <cstring>

#include "analysis/face_decoding.h"

bool AnalysisHandoff::noteFrame(float aspect) {
  std::lock_guard<std::mutex> lock(mutex);
  frameAspect = aspect;
  return !jobPending && !workerBusy;
}

bool AnalysisHandoff::idle() {
  std::lock_guard<std::mutex> lock(mutex);
  return !jobPending && !workerBusy;
}

bool AnalysisHandoff::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return settled.wait_for(lock, limit, [&] { return !jobPending && !workerBusy; });
}

void AnalysisHandoff::postJob(const uint8_t* bytes, size_t n, int32_t width, int32_t height,
                              bool hasFace, const float roi[4], bool steady) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Reuses the array's storage when it is large enough.
    jobSlot.pixels.assign(bytes, bytes + n);
    jobSlot.width = width;
    jobSlot.height = height;
    jobSlot.hasFace = hasFace;
    std::memcpy(jobSlot.faceRoi, roi, sizeof jobSlot.faceRoi);
    jobSlot.steady = steady;
    jobPending = true;
  }
  wakeup.notify_one();
}

void AnalysisHandoff::readFaceRoi(float roi[4]) {
  std::lock_guard<std::mutex> lock(mutex);
  std::memcpy(roi, faceRoi, sizeof faceRoi);
}

bool AnalysisHandoff::takeResult(uint64_t& consumedSequence, AnalysisResult& out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (resultSequence == consumedSequence || resultSlot.mask.empty()) return false;
  consumedSequence = resultSequence;
  out.mask.swap(resultSlot.mask);
  out.width = resultSlot.width;
  out.height = resultSlot.height;
  out.info = resultSlot.info;
  return true;
}

void AnalysisHandoff::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = true;
  }
  wakeup.notify_all();
}

void AnalysisHandoff::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    jobPending = false;
    workerBusy = false;
  }
  settled.notify_all();
}

bool AnalysisHandoff::waitForJob(AnalysisJob& out) {
  return waitForJob(out, std::chrono::hours(24 * 365)) == JobWait::Job;
}

JobWait AnalysisHandoff::waitForJob(AnalysisJob& out, std::chrono::milliseconds idleLimit) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!wakeup.wait_for(lock, idleLimit, [&] { return stopRequested || jobPending; }))
    return JobWait::Idle;
  if (stopRequested) {
    // The pending job is discarded, not left for a worker that is gone.
    const bool discarded = jobPending;
    jobPending = false;
    lock.unlock();
    if (discarded) settled.notify_all();
    return JobWait::Stop;
  }
  out.pixels.swap(jobSlot.pixels);
  out.width = jobSlot.width;
  out.height = jobSlot.height;
  out.hasFace = jobSlot.hasFace;
  std::memcpy(out.faceRoi, jobSlot.faceRoi, sizeof out.faceRoi);
  out.steady = jobSlot.steady;
  jobPending = false;
  workerBusy = true;
  return JobWait::Job;
}

void AnalysisHandoff::publishResult(AnalysisResult& in) {
  std::lock_guard<std::mutex> lock(mutex);
  resultSlot.mask.swap(in.mask);
  resultSlot.width = in.width;
  resultSlot.height = in.height;
  resultSlot.info = in.info;
  resultSlot.weights = in.weights;
  resultSequence += 1;
  if (in.info.hasPerson) {
    // Under the lock: the GL thread writes the aspect.
    FaceResult face;
    face.hasFace = in.info.hasFace;
    std::memcpy(face.faceBox, in.info.faceBox, sizeof face.faceBox);
    nextFaceRoi(true, face, in.info.headCenter, in.info.headRadius, frameAspect, faceRoi);
  }
}

void AnalysisHandoff::finishJob() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    workerBusy = false;
  }
  settled.notify_all();
}

HandoffSnapshot AnalysisHandoff::snapshot() {
  std::lock_guard<std::mutex> lock(mutex);
  HandoffSnapshot s;
  s.stopRequested = stopRequested;
  s.jobPending = jobPending;
  s.workerBusy = workerBusy;
  s.resultSequence = resultSequence;
  s.resultWidth = resultSlot.width;
  s.resultHeight = resultSlot.height;
  s.resultWeights = resultSlot.weights;
  std::memcpy(s.faceRoi, faceRoi, sizeof s.faceRoi);
  return s;
}
