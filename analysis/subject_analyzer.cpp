#include "analysis/subject_analyzer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "analysis/analysis_shaders.h"
#include "analysis/analysis_worker.h"
#include "analysis/pin_module.h"
#include "analysis/subject_easing.h"
#include "core/log_relay.h"
#include "gl/fragment_source.h"
#include "gl/fullscreen_vertex_shader.h"

namespace {

constexpr double kSendInterval = 1.0 / 30.0;
constexpr GLuint64 kFenceWaitNanoseconds = 1000000000;
constexpr float kFaceStep = 1.0f / 128.0f;

}  // namespace

SubjectAnalyzer::~SubjectAnalyzer() {
  stopWorker();
}

bool SubjectAnalyzer::initGL() {
  glReady = false;
  if (!triangle.create()) return false;
  const struct {
    ShaderProgram* program;
    const char* body;
    const char* label;
  } programs[] = {
      {&downProgram, kDownscaleFragmentBody, "subject-down"},
      {&refineProgram, kRefineFragmentBody, "subject-refine"},
      {&alphaProgram, kAlphaFragmentBody, "subject-alpha"},
  };
  for (const auto& p : programs) {
    const std::string fragment = makeFragmentSource(p.body);
    if (!p.program->build(kFullscreenVertexShader, fragment.c_str(), p.label)) return false;
  }
  const uint8_t white = 255;
  whiteMask.create({1, 1, GL_R8}, &white);
  networkMask.create({256, 144, GL_R8});
  if (!inputSampler.create()) return false;

  glGenBuffers(kReadbackSlots, packBuffers);
  for (int i = 0; i < kReadbackSlots; ++i) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[i]);
    glBufferData(GL_PIXEL_PACK_BUFFER, kPackBufferBytes, nullptr, GL_STREAM_READ);
    fences[i] = nullptr;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  glReady = true;
  lastSendTime = -1.0;
  return true;
}

void SubjectAnalyzer::deinitGL() {
  stopWorker();
  for (GLsync& fence : fences) {
    if (fence) glDeleteSync(fence);
    fence = nullptr;
  }
  if (packBuffers[0] != 0) {
    glDeleteBuffers(kReadbackSlots, packBuffers);
    std::fill(std::begin(packBuffers), std::end(packBuffers), 0u);
  }
  analysisTarget.release();
  faceTarget.release();
  maskTarget.release();
  networkMask.release();
  whiteMask.release();
  downProgram.release();
  refineProgram.release();
  alphaProgram.release();
  triangle.release();
  inputSampler.release();
  glReady = false;
  haveResult = false;
  failedMaskWidth = 0;
  failedMaskHeight = 0;
}

void SubjectAnalyzer::stopWorker() {
  handoff.requestStop();
  if (workerThread.joinable()) workerThread.join();
  handoff.reset();
}

GLuint SubjectAnalyzer::maskTexture() const {
  return maskTarget.color.id != 0 ? maskTarget.color.id : whiteMask.id;
}

void SubjectAnalyzer::update(GLuint inputTexture, float maxU, float maxV, int32_t width,
                             int32_t height, int32_t personMode, float edgeSoft, bool wantFace,
                             double time, double deltaTime, GLuint hostFramebuffer,
                             AnalysisPolicy policy) {
  maskFromAlpha = false;
  if (!glReady) return;

  // The refined mask keeps the frame's aspect with its longer side at most 1280.
  // In 64 bits: a host's viewport can be large enough for the products to overflow.
  const int64_t w = width, h = height;
  int32_t mw = static_cast<int32_t>(h > w ? std::min(w * 1280 / std::max<int64_t>(h, 1), w)
                                          : std::min<int64_t>(w, 1280));
  mw = std::max(mw, 1);
  // A side no wider than one pixel cannot keep the aspect: the longer side
  // still stops at 1280 (3x5000 gives 1x1280).
  const int32_t mh = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(h * mw / std::max<int64_t>(w, 1), 1), 1280));

  if (personMode == kPersonWholeFrame) {
    maskTarget.release();
    displayInfo.hasPerson = false;
    return;
  }

  analysisWidth = 256;
  const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
  analysisHeight = aspect >= 1.3f ? 144 : 256;

  const bool exact = policy == AnalysisPolicy::FrameExact;
  collectReadbacks(!exact);

  const bool idle = handoff.noteFrame(aspect);

  const bool faceWanted = wantFace && haveResult && displayInfo.hasPerson;
  int freeSlot = -1;
  for (int i = 0; i < kReadbackSlots && freeSlot < 0; ++i)
    if (!fences[i]) freeSlot = i;
  const bool due =
      exact || lastSendTime < 0.0 || time - lastSendTime >= kSendInterval || lastSendTime > time;
  bool sent = false;
  if (freeSlot >= 0 && personMode != kPersonInputAlpha && idle && due)
    sent = sendFrame(freeSlot, inputTexture, maxU, maxV, faceWanted, time, hostFramebuffer);
  if (sent && exact) awaitOwnResult();
  if (!sent && faceWanted) faceTarget.ensure({kFaceCropSize, kFaceCropSize, GL_RGBA8});

  // Frame-exact: the frame's own result is shown as it is, not eased from the
  // frames drawn before it, so the output is the same whichever they were.
  pickUpResult(exact);
  if (haveResult && !exact) easeToward(displayInfo, targetInfo, deltaTime);

  buildMask(inputTexture, maxU, maxV, personMode, edgeSoft, mw, mh, hostFramebuffer);
}

// The thread starts with the first job: modes that send nothing cost no thread.
bool SubjectAnalyzer::startWorker() {
  if (workerThread.joinable()) return true;
  try {
    pinModule();
    workerThread = std::thread(workerMain, std::ref(handoff));
    return true;
  } catch (...) {
    logMessage("cannot start analysis thread");
    return false;
  }
}

// Hands at most one finished read-back per frame to an idle worker; the rest
// are dropped, never queued.
void SubjectAnalyzer::collectReadbacks(bool steady) {
  for (int i = 0; i < kReadbackSlots; ++i) {
    if (!fences[i]) continue;
    const GLenum status = glClientWaitSync(fences[i], 0, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) continue;
    glDeleteSync(fences[i]);
    fences[i] = nullptr;

    if (!handoff.idle() || !startWorker()) continue;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[i]);
    const size_t n = static_cast<size_t>(slotWidth[i]) * slotHeight[i] * 4 +
                     (slotHasFace[i] ? kFaceCropSize * kFaceCropSize * 4 : 0);
    const void* data =
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(n), GL_MAP_READ_BIT);
    if (!data) {
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      continue;
    }
    try {
      handoff.postJob(static_cast<const uint8_t*>(data), n, slotWidth[i], slotHeight[i],
                      slotHasFace[i], slotFaceRoi[i], steady);
    } catch (const std::bad_alloc&) {
      // No memory for the job's copy: this picture is dropped like a late one.
      // (%.0f rather than %zu: the Windows C runtime's printf has no z.)
      if (!jobCopyFailureLogged)
        logMessage("analysis frame dropped: no memory for its %.0f bytes", static_cast<double>(n));
      jobCopyFailureLogged = true;
    }
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
}

bool SubjectAnalyzer::sendFrame(int slot, GLuint inputTexture, float maxU, float maxV,
                                bool faceWanted, double time, GLuint hostFramebuffer) {
  if (faceWanted && !faceTarget.ensure({kFaceCropSize, kFaceCropSize, GL_RGBA8})) return false;
  if (!analysisTarget.ensure({analysisWidth, analysisHeight, GL_RGBA8})) return false;

  lastSendTime = time;
  glDisable(GL_BLEND);
  downProgram.use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, inputTexture);
  glBindSampler(0, inputSampler.id);
  downProgram.setInt("uIn", 0);
  downProgram.setVec2("uMax", maxU, maxV);

  analysisTarget.bind(hostFramebuffer);
  glViewport(0, 0, analysisWidth, analysisHeight);
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  downProgram.setVec4("uRoi", whole);
  downProgram.setVec2("uStep", 1.0f / analysisWidth, 1.0f / analysisHeight);
  triangle.draw();

  float roi[4];
  handoff.readFaceRoi(roi);
  if (faceWanted) {
    faceTarget.bind(hostFramebuffer);
    glViewport(0, 0, kFaceCropSize, kFaceCropSize);
    downProgram.setVec4("uRoi", roi);
    downProgram.setVec2("uStep", roi[2] * kFaceStep, roi[3] * kFaceStep);
    triangle.draw();
  }
  glBindSampler(0, 0);

  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
  GLint hostPackAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &hostPackAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, analysisTarget.framebuffer);
  glReadPixels(0, 0, analysisWidth, analysisHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  if (faceWanted) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.framebuffer);
    glReadPixels(
        0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE,
        reinterpret_cast<void*>(static_cast<uintptr_t>(analysisWidth) * analysisHeight * 4));
  }
  glPixelStorei(GL_PACK_ALIGNMENT, hostPackAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  slotWidth[slot] = analysisWidth;
  slotHeight[slot] = analysisHeight;
  slotHasFace[slot] = faceWanted;
  std::memcpy(slotFaceRoi[slot], roi, sizeof roi);
  return true;
}

// The upload runs after the hand-off's lock is released: the mask is ours.
// Frame-exact: the frame's own read-back becomes the worker's job at once and
// the frame waits until the worker is done with it, so the pick-up below
// takes this frame's result.
// The worker starts with this first job; when it cannot, no job is posted and
// nothing is waited for. The wait is bounded: past the limit the frame is
// drawn with the newest result there is, and later frames wait again once the
// worker is free.
void SubjectAnalyzer::awaitOwnResult() {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + frameExactWaitLimit;
  bool inTime = true;
  for (GLsync fence : fences) {
    if (!fence) continue;
    GLenum status;
    do {
      status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitNanoseconds);
      inTime = std::chrono::steady_clock::now() < deadline;
    } while (status == GL_TIMEOUT_EXPIRED && inTime);
  }
  if (inTime) {
    collectReadbacks(false);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    inTime = handoff.waitUntilIdle(std::max(left, std::chrono::milliseconds(0)));
  }
  if (!inTime && !lateResultLogged) {
    logMessage(
        "a frame's analysis took over %.1f s: drawn with the newest person mask instead "
        "of its own",
        std::chrono::duration<double>(frameExactWaitLimit).count());
    lateResultLogged = true;
  }
  frameExactWaitSeconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SubjectAnalyzer::pickUpResult(bool whole) {
  if (!handoff.takeResult(consumedSequence, pickedUp)) return;
  const int32_t w = pickedUp.width, h = pickedUp.height;
  if (networkMask.width != w || networkMask.height != h) networkMask.create({w, h, GL_R8});
  glBindTexture(GL_TEXTURE_2D, networkMask.id);
  GLint hostUnpackAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &hostUnpackAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, pickedUp.mask.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, hostUnpackAlignment);
  glBindTexture(GL_TEXTURE_2D, 0);
  takeResult(displayInfo, targetInfo, pickedUp.info, whole || !haveResult);
  haveResult = true;
}

void SubjectAnalyzer::buildMask(GLuint inputTexture, float maxU, float maxV, int32_t personMode,
                                float edgeSoft, int32_t mw, int32_t mh, GLuint hostFramebuffer) {
  const bool useAlpha = personMode == kPersonInputAlpha ||
                        (personMode == kPersonAuto && haveResult && displayInfo.inputHasAlpha);
  // A mask that cannot be made leaves the whole frame as person (the white
  // mask): said once, and tried again only at another size.
  const bool failedBefore = mw == failedMaskWidth && mh == failedMaskHeight;
  if (failedBefore || !maskTarget.ensure({mw, mh, GL_R8})) {
    // A colour texture without storage must not reach the effect.
    maskTarget.release();
    if (!failedBefore)
      logMessage("person mask %dx%d cannot be made: the whole frame counts as person", mw, mh);
    failedMaskWidth = mw;
    failedMaskHeight = mh;
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    return;
  }
  failedMaskWidth = 0;
  failedMaskHeight = 0;
  maskTarget.bind(hostFramebuffer);
  glViewport(0, 0, mw, mh);
  glDisable(GL_BLEND);

  if (useAlpha) {
    maskFromAlpha = true;
    alphaProgram.use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    glBindSampler(0, inputSampler.id);
    alphaProgram.setInt("uIn", 0);
    alphaProgram.setVec2("uMax", maxU, maxV);
    triangle.draw();
  } else if (!haveResult) {
    // Cleared without touching the host's clear colour.
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, none);
  } else {
    refineProgram.use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, networkMask.id);
    refineProgram.setInt("uMask", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    glBindSampler(1, inputSampler.id);
    refineProgram.setInt("uIn", 1);
    refineProgram.setVec2("uMax", maxU, maxV);
    refineProgram.setVec2("uMaskSize", static_cast<float>(networkMask.width),
                          static_cast<float>(networkMask.height));
    refineProgram.setFloat("uSoft", edgeSoft);
    triangle.draw();
  }

  glBindSampler(0, 0);
  glBindSampler(1, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
}
