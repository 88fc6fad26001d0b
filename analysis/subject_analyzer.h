#pragma once
// The GL-thread half of subject analysis: downscales frames, reads them back
// without stalling, hands them to the worker thread, takes its results over,
// and builds each frame's full-resolution person mask.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <GL/glew.h>

#include "analysis/face_decoding.h"
#include "analysis/subject_info.h"
#include "gl/fullscreen_triangle.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "gl/texture_2d.h"

// Person modes: the "Person" option's index.
enum PersonMode : int32_t {
  kPersonAuto = 0,
  kPersonAI = 1,
  kPersonInputAlpha = 2,
  kPersonWholeFrame = 3,
};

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
  void update(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height,
              int32_t personMode, float edgeSoft, bool wantFace, double time, double deltaTime,
              GLuint hostFramebuffer);
  void stopWorker();

  // GL-thread objects.
  ShaderProgram downProgram;
  ShaderProgram refineProgram;
  ShaderProgram alphaProgram;
  FullscreenTriangle triangle;
  RenderTarget analysisTarget;
  RenderTarget faceTarget;
  RenderTarget maskTarget;
  Texture2D networkMask;
  Texture2D whiteMask;
  GLuint packBuffers[kReadbackSlots] = {0, 0, 0};
  GLsync fences[kReadbackSlots] = {nullptr, nullptr, nullptr};
  int32_t slotWidth[kReadbackSlots] = {0, 0, 0};
  int32_t slotHeight[kReadbackSlots] = {0, 0, 0};
  float slotFaceRoi[kReadbackSlots][4] = {};
  bool slotHasFace[kReadbackSlots] = {false, false, false};
  double lastSendTime = -1.0;
  bool glReady = false;
  int32_t analysisWidth = 256;
  int32_t analysisHeight = 144;

  // The hand-off. Everything from here to resultSequence is shared with the
  // worker and touched only with `mutex` held.
  std::thread workerThread;
  std::mutex mutex;
  std::condition_variable wakeup;
  bool stopRequested = false;
  bool jobPending = false;
  bool workerBusy = false;
  std::vector<uint8_t> jobPixels;
  int32_t jobWidth = 0;
  int32_t jobHeight = 0;
  bool jobHasFace = false;
  float jobFaceRoi[4] = {};
  std::vector<uint8_t> resultMask;
  int32_t resultWidth = 0;
  int32_t resultHeight = 0;
  SubjectInfo sharedInfo;
  float faceRoi[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  uint64_t resultSequence = 0;
  float frameAspect = 16.0f / 9.0f;

  // GL thread only.
  SubjectInfo targetInfo;
  uint64_t consumedSequence = 0;
  SubjectInfo displayInfo;
  bool haveResult = false;

 private:
  void collectReadbacks();
  bool sendFrame(int slot, GLuint inputTexture, float maxU, float maxV, bool faceWanted,
                 double time, GLuint hostFramebuffer);
  void pickUpResult();
  void buildMask(GLuint inputTexture, float maxU, float maxV, int32_t personMode, float edgeSoft,
                 int32_t mw, int32_t mh, GLuint hostFramebuffer);
};
