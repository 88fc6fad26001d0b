#pragma once
// The GL-thread half of subject analysis: downscales frames, reads them back
// without stalling, hands them to the worker thread, takes its results over,
// and builds each frame's full-resolution person mask.
#include <chrono>
#include <cstdint>
#include <thread>

#include <GL/glew.h>

#include "analysis/analysis_handoff.h"
#include "analysis/analysis_policy.h"
#include "analysis/face_decoding.h"
#include "analysis/person_mode.h"
#include "core/subject_info.h"
#include "gl/fullscreen_triangle.h"
#include "gl/render_target.h"
#include "gl/sampler.h"
#include "gl/shader_program.h"
#include "gl/texture_2d.h"

constexpr int kReadbackSlots = 3;
constexpr int kPackBufferBytes = 256 * 256 * 4 + kFaceCropSize * kFaceCropSize * 4;

class SubjectAnalyzer {
 public:
  SubjectAnalyzer() = default;
  ~SubjectAnalyzer();
  SubjectAnalyzer(const SubjectAnalyzer&) = delete;
  SubjectAnalyzer& operator=(const SubjectAnalyzer&) = delete;

  bool initGL();
  void deinitGL();
  // personMode: a PersonMode; time: seconds of the frame clock.
  void update(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height,
              int32_t personMode, float edgeSoft, bool wantFace, double time, double deltaTime,
              GLuint hostFramebuffer, AnalysisPolicy policy = AnalysisPolicy::Live);
  void stopWorker();

  // This frame's person mask after update: the refined mask, or the white 1x1
  // texture when none was built.
  GLuint maskTexture() const;
  // Whether that mask is the input's own alpha (Input Alpha, or Auto on a
  // transparent input).
  bool maskIsInputAlpha() const { return maskFromAlpha; }

  // For tests and benchmarks.
  HandoffSnapshot handoffSnapshot() { return handoff.snapshot(); }
  bool workerRunning() const { return workerThread.joinable(); }
  double frameExactWaitSeconds = 0.0;  // frame-exact frames' wait for read-back and worker
  // A frame-exact frame waits this long at most for its read-back and its
  // analysis; far beyond a frame's work on a loaded machine, it only keeps a
  // worker or driver that stopped answering from holding the host for ever.
  std::chrono::milliseconds frameExactWaitLimit{20000};

  // GL thread; read by the frame (displayInfo) and by tests, written only here.
  SubjectInfo displayInfo;  // eased toward targetInfo every frame; the effect reads it
  bool haveResult = false;  // a result was taken over since initGL
  bool glReady = false;
  double lastSendTime = -1.0;     // clock of the last frame sent; -1: never
  uint64_t consumedSequence = 0;  // the hand-off's resultSequence at the last pick-up
  RenderTarget maskTarget;        // the refined full-resolution mask

 private:
  void collectReadbacks(bool steady);
  bool startWorker();
  bool sendFrame(int slot, GLuint inputTexture, float maxU, float maxV, bool faceWanted,
                 double time, GLuint hostFramebuffer);
  void awaitOwnResult();
  // `whole`: the result replaces the shown one at once, numbers and all.
  void pickUpResult(bool whole);
  void buildMask(GLuint inputTexture, float maxU, float maxV, int32_t personMode, float edgeSoft,
                 int32_t mw, int32_t mh, GLuint hostFramebuffer);

  ShaderProgram downProgram;
  ShaderProgram refineProgram;
  ShaderProgram alphaProgram;
  FullscreenTriangle triangle;
  RenderTarget analysisTarget;
  RenderTarget faceTarget;
  Texture2D networkMask;
  Texture2D whiteMask;
  Sampler inputSampler;  // for the host's texture, whatever its own sampling
  GLuint packBuffers[kReadbackSlots] = {0, 0, 0};
  GLsync fences[kReadbackSlots] = {nullptr, nullptr, nullptr};
  int32_t slotWidth[kReadbackSlots] = {0, 0, 0};
  int32_t slotHeight[kReadbackSlots] = {0, 0, 0};
  float slotFaceRoi[kReadbackSlots][4] = {};
  bool slotHasFace[kReadbackSlots] = {false, false, false};
  int32_t analysisWidth = 256;
  int32_t analysisHeight = 144;
  SubjectInfo targetInfo;       // the newest result as taken over
  int32_t failedMaskWidth = 0;  // the mask size that could not be made; 0: none
  int32_t failedMaskHeight = 0;
  bool jobCopyFailureLogged = false;
  bool maskFromAlpha = false;
  bool lateResultLogged = false;
  AnalysisResult pickedUp;  // its mask swaps with the hand-off's result slot

  std::thread workerThread;
  AnalysisHandoff handoff;
};
