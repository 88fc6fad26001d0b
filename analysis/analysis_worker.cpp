#include "analysis/analysis_worker.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/face_decoding.h"
#include "analysis/subject_analyzer.h"
#include "analysis/subject_statistics.h"
#include "analysis/worker_steps.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"
#include "shell/log_relay.h"

std::atomic<void (*)()> gAnalysisJobHook{nullptr};

namespace {

// One message per process, however many instances fail.
std::atomic<bool> gJobFailureLogged{false};

// Everything the worker keeps for itself between jobs.
struct WorkerState {
  NeuralNet segmentationNet;
  NeuralNet landscapeNet;
  NeuralNet faceNet;
  FaceAnchor anchors[kFaceAnchorCount];
  PreviousMask previousMask;
  std::vector<float> mask;
  std::vector<uint8_t> byteMask;
  std::vector<uint8_t> pixels;  // swapped with the analyser's job array
  StatisticsWork statistics;
};

struct Job {
  int32_t width = 0;
  int32_t height = 0;
  bool hasFace = false;
  float faceRoi[4] = {};
};

NeuralNet& segmentationFor(WorkerState& state, int32_t height) {
  const bool landscape = height == 144;
  NeuralNet& net = landscape ? state.landscapeNet : state.segmentationNet;
  if (!net.isLoaded()) net.load(landscape ? kLandscapeSegmentationModel : kSegmentationModel);
  return net;
}

FaceResult detectFace(WorkerState& state, const Job& job) {
  if (!state.faceNet.isLoaded()) state.faceNet.load(kFaceDetectionModel);
  NeuralNet& net = state.faceNet;
  const uint8_t* crop = state.pixels.data() + static_cast<size_t>(job.width) * job.height * 4;
  fillFaceInput(crop, net.buffers[net.inputTensor].data());
  net.run();
  return decodeBestFace(net.buffers[net.secondOutputTensor].data(),
                        net.buffers[net.outputTensor].data(), state.anchors, job.faceRoi);
}

// Steps of one job; may throw (a network's first load allocates).
SubjectInfo analyse(WorkerState& state, const Job& job) {
  if (void (*hook)() = gAnalysisJobHook.load()) hook();
  const int w = job.width, h = job.height;
  NeuralNet& net = segmentationFor(state, h);
  float* input = net.buffers[net.inputTensor].data();
  const int transparentCount = fillSegmentationInput(state.pixels.data(), w, h, input);
  net.run();

  const size_t n = static_cast<size_t>(w) * h;
  state.mask.resize(n);
  std::memcpy(state.mask.data(), net.buffers[net.outputTensor].data(), n * sizeof(float));
  steadyMask(state.mask.data(), w, h, state.previousMask);

  SubjectStatistics stats;
  computeSubjectStatistics(state.mask.data(), input, w, h, transparentCount, state.statistics,
                           stats);
  SubjectInfo info;
  info.hasPerson = stats.hasPerson;
  std::memcpy(info.personBox, stats.personBox, sizeof info.personBox);
  std::memcpy(info.headCenter, stats.headCenter, sizeof info.headCenter);
  info.headRadius = stats.headRadius;
  std::memcpy(info.personLuma, stats.personLuma, sizeof info.personLuma);
  std::memcpy(info.frameLuma, stats.frameLuma, sizeof info.frameLuma);
  info.inputHasAlpha = stats.inputHasAlpha;

  if (info.hasPerson && job.hasFace) {
    const FaceResult face = detectFace(state, job);
    info.hasFace = face.hasFace;
    std::memcpy(info.faceBox, face.faceBox, sizeof info.faceBox);
  }

  state.byteMask.resize(n);
  toByteMask(state.mask.data(), w, h, state.byteMask.data());
  return info;
}

void publish(SubjectAnalyzer& analyzer, WorkerState& state, const Job& job,
             const SubjectInfo& info) {
  std::lock_guard<std::mutex> lock(analyzer.mutex);
  analyzer.resultMask.swap(state.byteMask);
  analyzer.resultWidth = job.width;
  analyzer.resultHeight = job.height;
  analyzer.resultSequence += 1;
  analyzer.sharedInfo = info;
  if (info.hasPerson) {
    FaceResult face;
    face.hasFace = info.hasFace;
    std::memcpy(face.faceBox, info.faceBox, sizeof face.faceBox);
    nextFaceRoi(true, face, info.headCenter, info.headRadius, analyzer.frameAspect,
                analyzer.faceRoi);
  }
}

}  // namespace

void workerMain(SubjectAnalyzer& analyzer) {
  WorkerState state;
  buildFaceAnchors(state.anchors);

  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(analyzer.mutex);
      analyzer.wakeup.wait(lock, [&] { return analyzer.stopRequested || analyzer.jobPending; });
      if (analyzer.stopRequested) return;  // a job still pending is discarded
      analyzer.jobPixels.swap(state.pixels);
      job.width = analyzer.jobWidth;
      job.height = analyzer.jobHeight;
      job.hasFace = analyzer.jobHasFace;
      std::memcpy(job.faceRoi, analyzer.jobFaceRoi, sizeof job.faceRoi);
      analyzer.jobPending = false;
      analyzer.workerBusy = true;
    }

    try {
      const SubjectInfo info = analyse(state, job);
      publish(analyzer, state, job, info);
    } catch (...) {
      if (!gJobFailureLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
    }

    std::lock_guard<std::mutex> lock(analyzer.mutex);
    analyzer.workerBusy = false;
  }
}
