// FxPlugin's life and frame flow.
#include "shell/fx_plugin.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "core/log_relay.h"
#include "fx/effect.h"
#include "fx/frame_context.h"
#include "gl/fragment_source.h"
#include "gl/fullscreen_vertex_shader.h"
#include "gl/gl_state.h"
#include "shell/current_context.h"

namespace {

const char* const kCopyFragmentBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() {
  fragColor = texture(uIn, fxPictureUV(uIn, vUV, uMax));
}
)";

constexpr float kBypassMix = 0.002f;

int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t clockOrigin() {
  static std::once_flag once;
  static int64_t origin = 0;
  std::call_once(once, [] { origin = monotonicNanoseconds(); });
  return origin;
}

// Tests a host may leave on that would stop our draws (a depth buffer cleared
// to 0, a stencil test that passes nothing, culled faces): off for the frame,
// then as the host had them. The scissor test is off for the frame too, and
// stays off after it, as the reset leaves it.
constexpr GLenum kHostTests[] = {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
constexpr int kHostTestCount = sizeof kHostTests / sizeof kHostTests[0];
// Units whose sampler binding our draws change (the input on 0, or on 1 in
// the mask refinement).
constexpr int kSamplerUnits = 2;

// Puts back, however a frame ends, the documented reset, then what the host
// had of the framebuffer, viewport, the tests above and the sampler bindings.
struct FrameStateGuard {
  explicit FrameStateGuard(GLuint framebuffer) : hostFramebuffer(framebuffer) {
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    for (int i = 0; i < kHostTestCount; ++i) {
      hostTests[i] = glIsEnabled(kHostTests[i]);
      glDisable(kHostTests[i]);
    }
    glDisable(GL_SCISSOR_TEST);
    for (int unit = 0; unit < kSamplerUnits; ++unit)
      glGetIntegeri_v(GL_SAMPLER_BINDING, static_cast<GLuint>(unit), &hostSamplers[unit]);
  }
  ~FrameStateGuard() {
    resetGLState();
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
    for (int i = 0; i < kHostTestCount; ++i)
      if (hostTests[i]) glEnable(kHostTests[i]);
    for (int unit = 0; unit < kSamplerUnits; ++unit)
      glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(hostSamplers[unit]));
  }
  GLuint hostFramebuffer;
  GLint hostViewport[4] = {0, 0, 0, 0};
  GLboolean hostTests[kHostTestCount] = {};
  GLint hostSamplers[kSamplerUnits] = {};
};

}  // namespace

double pluginClockSeconds() {
  const int64_t origin = clockOrigin();
  return static_cast<double>(monotonicNanoseconds() - origin) / 1e9;
}

FxPlugin::FxPlugin() {
  initParams();
  effect = kCurrentEffect.factory();
}

FxPlugin::~FxPlugin() {
  delete effect;
  effect = nullptr;
}

bool FxPlugin::onForeignContext() const {
  if (glContext && currentGLContext() != glContext) return true;
  // Without a mark (initGL failed before making it) only the handle tells.
  return contextMark.vertexArray && !contextMark.isCurrent();
}

bool FxPlugin::onOwnContext() {
  if (!onForeignContext()) return true;
  if (!contextRefusalLogged) {
    logMessage("%s: frames refused: the current GL context is not the one it was made on",
               kCurrentEffect.displayName);
    contextRefusalLogged = true;
  }
  return false;
}

FFResult FxPlugin::initGL(const FFGLViewport* viewport) {
  flushLog();
  currentViewport = *viewport;
  glContext = currentGLContext();
  drainGLErrors();

  glReady = contextMark.create() && triangle.create();
  if (glReady) {
    const std::string fragment = makeFragmentSource(kCopyFragmentBody);
    glReady = copyProgram.build(kFullscreenVertexShader, fragment.c_str(), "copy");
  }
  if (glReady) {
    const uint8_t white = 255;
    glReady = whiteMask.create({1, 1, GL_R8}, &white) && inputSampler.create();
  }
  if (glReady && effect) glReady = effect->initGL();
  if (glReady && (kCurrentEffect.flags & kUsesSubject)) glReady = analyzer.initGL();
  resetGLState();

  if (glReady) return kFFSuccess;
  logMessage("%s: GL init failed", kCurrentEffect.displayName);
  return kFFFail;
}

FFResult FxPlugin::deinitGL() {
  if (onForeignContext()) {
    // Our names here may be the host's own objects: delete nothing, and let
    // ours go with the context they were made in.
    analyzer.stopWorker();
    if (glReady)
      logMessage(
          "%s: released on another GL context: its GL objects are left to the context "
          "they were made on",
          kCurrentEffect.displayName);
    glReady = false;
    return kFFSuccess;
  }
  if (effect) effect->deinitGL();
  analyzer.deinitGL();
  copyProgram.release();
  triangle.release();
  whiteMask.release();
  inputSampler.release();
  contextMark.release();
  glReady = false;
  return kFFSuccess;
}

FFResult FxPlugin::processFrame(const FFGLProcess* record) {
  flushLog();
  const FFGLTexture* input = acceptedInput(record);
  if (!input) return kFFFail;
  if (!onOwnContext()) return kFFFail;
  // The plugin's own clock: the host's time is not trusted to be steady.
  return drawFrame(*record, *input, pluginClockSeconds(), AnalysisPolicy::Live);
}

FFResult FxPlugin::processFrameExact(const FFGLProcess* record, double seconds) {
  flushLog();
  const FFGLTexture* input = acceptedInput(record);
  if (!input) return kFFFail;
  if (!onOwnContext()) return kFFFail;
  return drawFrame(*record, *input, seconds, AnalysisPolicy::FrameExact);
}

const FFGLTexture* FxPlugin::acceptedInput(const FFGLProcess* record) const {
  if (!glReady || !effect || !record || record->inputCount < 1 || !record->inputTextures)
    return nullptr;
  const FFGLTexture* input = record->inputTextures[0];
  if (!input || input->handle == 0 || input->hardwareWidth == 0 || input->hardwareHeight == 0)
    return nullptr;
  return input;
}

FFResult FxPlugin::drawFrame(const FFGLProcess& record, const FFGLTexture& input,
                             double clockSeconds, AnalysisPolicy analysisPolicy) {
  const double t = clockSeconds;
  const ClockStep step = advanceFrameClock(clock, t);
  const double dt = step.deltaTime;
  // Frame-exact: the effect's time is the reading itself, the frame's own
  // time, so a frame looks the same whichever frames were drawn before it.
  const double effectTime = analysisPolicy == AnalysisPolicy::FrameExact ? t : step.time;

  const int32_t width = static_cast<int32_t>(currentViewport.width);
  const int32_t height = static_cast<int32_t>(currentViewport.height);
  if (width <= 0 || height <= 0) return kFFFail;
  const FrameStateGuard restore(record.hostFramebuffer);

  FrameContext ctx;
  ctx.width = width;
  ctx.height = height;
  ctx.time = effectTime;
  ctx.deltaTime = dt;
  ctx.frameIndex = frameCounter++;
  ctx.bpm = beat.bpm;
  ctx.barPhase = beat.barPhase;
  ctx.inputTexture = input.handle;
  ctx.inputMaxUV[0] = static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth);
  ctx.inputMaxUV[1] = static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight);
  ctx.inputSampler = inputSampler.id;
  ctx.maskTexture = whiteMask.id;
  ctx.personMode = false;
  ctx.subject = &analyzer.displayInfo;
  ctx.targetFramebuffer = record.hostFramebuffer;
  ctx.params = paramValues.data();
  ctx.mix = paramValues[mixIndex];

  if (ctx.mix <= kBypassMix) {
    glBindFramebuffer(GL_FRAMEBUFFER, record.hostFramebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    copyProgram.use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.handle);
    glBindSampler(0, inputSampler.id);
    copyProgram.setInt("uIn", 0);
    copyProgram.setVec2("uMax", ctx.inputMaxUV[0], ctx.inputMaxUV[1]);
    triangle.draw();
    bypassed = true;
  } else {
    if (bypassed) {
      effect->onResume();
      bypassed = false;
    }
    if ((kCurrentEffect.flags & kUsesSubject) && effect->wantsSubject(paramValues.data())) {
      // Halves round away from zero: 2.5 is "Whole Frame".
      const int32_t mode = static_cast<int32_t>(std::lround(paramValues[personIndex]));
      analyzer.update(input.handle, ctx.inputMaxUV[0], ctx.inputMaxUV[1], width, height, mode,
                      paramValues[edgeSoftIndex], (kCurrentEffect.flags & kWantsFace) != 0, t, dt,
                      record.hostFramebuffer, analysisPolicy);
      ctx.maskTexture = analyzer.maskTexture();
      ctx.maskIsInputAlpha = analyzer.maskIsInputAlpha();
      ctx.personMode = mode != kPersonWholeFrame;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, record.hostFramebuffer);
    glViewport(0, 0, width, height);
    effect->draw(ctx);
  }
  return kFFSuccess;
}

void FxPlugin::setBeatInfo(float bpm, float barPhase) {
  if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) beat.bpm = bpm;
  if (std::isfinite(barPhase) && std::fabs(barPhase) < 1e6f) {
    // Beyond 2^23 a float has no fraction left.
    const float frac = std::fabs(barPhase) >= 8388608.0f ? 0.0f : barPhase - std::floor(barPhase);
    beat.barPhase = (frac >= 0.0f && frac < 1.0f) ? frac : 0.0f;
  }
}

FFResult createFxPlugin(CFFGLPlugin** instance) {
  *instance = new FxPlugin();
  return kFFSuccess;
}
