#include "analysis/analysis_worker.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "analysis/analysis_handoff.h"
#include "analysis/face_decoding.h"
#include "analysis/network_pool.h"
#include "analysis/subject_statistics.h"
#include "analysis/worker_steps.h"
#include "core/log_relay.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"

std::atomic<void (*)()> gAnalysisJobHook{nullptr};

namespace {

// An idle worker looks for networks the pool can free this often: one not
// lent for kNetworkIdleSeconds goes within this much longer.
constexpr std::chrono::milliseconds kIdleSweepInterval{1000};

// One message per process, however many instances fail.
std::atomic<bool> gJobFailureLogged{false};

// Everything the worker keeps for itself between jobs.
// The networks are borrowed from the process's pool for each job.
struct WorkerState {
  FaceAnchor anchors[kFaceAnchorCount];
  PreviousMask previousMask;
  std::vector<float> mask;
  AnalysisJob job;        // its pixels swap with the hand-off's job slot
  AnalysisResult result;  // its mask swaps with the hand-off's result slot
  StatisticsWork statistics;
};

FaceResult detectFace(WorkerState& state) {
  const AnalysisJob& job = state.job;
  NetworkLease lease(kFaceDetectionModel);
  NeuralNet& net = lease.net();
  const uint8_t* crop = job.pixels.data() + static_cast<size_t>(job.width) * job.height * 4;
  fillFaceInput(crop, net.buffers[net.inputTensor].data());
  net.run();
  return decodeBestFace(net.buffers[net.secondOutputTensor].data(),
                        net.buffers[net.outputTensor].data(), state.anchors, job.faceRoi);
}

// Steps of one job into state.result; may throw (a network's first load allocates).
void analyse(WorkerState& state) {
  if (void (*hook)() = gAnalysisJobHook.load()) hook();
  const AnalysisJob& job = state.job;
  const int w = job.width, h = job.height;
  // Held to the end of the job: the statistics read the network's input.
  NetworkLease lease(h == 144 ? kLandscapeSegmentationModel : kSegmentationModel);
  NeuralNet& net = lease.net();
  state.result.weights = net.layers.table();
  float* input = net.buffers[net.inputTensor].data();
  const int transparentCount = fillSegmentationInput(job.pixels.data(), w, h, input);
  net.run();

  const size_t n = static_cast<size_t>(w) * h;
  state.mask.resize(n);
  std::memcpy(state.mask.data(), net.buffers[net.outputTensor].data(), n * sizeof(float));
  // A frame-exact job's mask is its frame's alone: which frames this worker
  // saw before depends on how the host spread its frames over instances.
  if (job.steady) {
    steadyMask(state.mask.data(), w, h, state.previousMask);
  } else {
    state.previousMask = PreviousMask();
  }

  SubjectStatistics stats;
  computeSubjectStatistics(state.mask.data(), input, w, h, transparentCount, state.statistics,
                           stats);
  SubjectInfo& info = state.result.info;
  info = SubjectInfo();
  info.hasPerson = stats.hasPerson;
  std::memcpy(info.personBox, stats.personBox, sizeof info.personBox);
  std::memcpy(info.headCenter, stats.headCenter, sizeof info.headCenter);
  info.headRadius = stats.headRadius;
  std::memcpy(info.personLuma, stats.personLuma, sizeof info.personLuma);
  std::memcpy(info.frameLuma, stats.frameLuma, sizeof info.frameLuma);
  info.inputHasAlpha = stats.inputHasAlpha;

  if (info.hasPerson && job.hasFace) {
    const FaceResult face = detectFace(state);
    info.hasFace = face.hasFace;
    std::memcpy(info.faceBox, face.faceBox, sizeof info.faceBox);
  }

  state.result.mask.resize(n);
  toByteMask(state.mask.data(), w, h, state.result.mask.data());
  state.result.width = w;
  state.result.height = h;
}

}  // namespace

void workerMain(AnalysisHandoff& handoff) {
  struct PoolUser {
    PoolUser() { networkUserStarted(); }
    ~PoolUser() { networkUserEnded(); }
  } poolUser;
  WorkerState state;
  buildFaceAnchors(state.anchors);

  for (;;) {
    const JobWait wait = handoff.waitForJob(state.job, kIdleSweepInterval);
    if (wait == JobWait::Stop) break;
    if (wait == JobWait::Idle) {
      // Nothing else frees networks while no lease returns (a paused host,
      // Whole Frame mode).
      releaseIdleNetworks(kNetworkIdleSeconds);
      continue;
    }
    try {
      analyse(state);
      handoff.publishResult(state.result);
    } catch (...) {
      if (!gJobFailureLogged.exchange(true)) logMessage("analysis frame skipped (exception)");
    }
    handoff.finishJob();
  }
}
