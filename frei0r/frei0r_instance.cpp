#include "frei0r/frei0r_instance.h"

#include <GL/glew.h>

#include <chrono>
#include <cstring>

#include "frei0r/frame_rows.h"
#include "gl/fragment_source.h"
#include "gl/fullscreen_vertex_shader.h"
#include "gl/glx_binding.h"
#include "core/log_relay.h"

namespace {

// frei0r frames are straight alpha with the top row first; a GL host hands
// the plugin premultiplied textures with the bottom row first. Both passes
// flip, one premultiplies on the way in, the other divides on the way out.
const char* const kToPluginBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
void main() {
  vec4 c = texture(uIn, vec2(vUV.x, 1.0 - vUV.y));
  fragColor = vec4(c.rgb * c.a, c.a);
}
)";

const char* const kFromPluginBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
void main() {
  vec4 c = texture(uIn, vec2(vUV.x, 1.0 - vUV.y));
  fragColor = vec4(c.a > 0.0 ? clamp(c.rgb / c.a, 0.0, 1.0) : vec3(0.0), c.a);
}
)";

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Draws `source` through `program` into `target` (same size as the frame).
void convert(Frei0rInstance& instance, ShaderProgram& program, GLuint source,
             const RenderTarget& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, instance.width, instance.height);
  glDisable(GL_BLEND);
  program.use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  program.setInt("uIn", 0);
  instance.triangle.draw();
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

bool initGL(Frei0rInstance& instance, std::string* error) {
  const int32_t w = instance.width, h = instance.height;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (w > maxSize || h > maxSize) {
    if (error)
      *error = "frame size " + std::to_string(w) + "x" + std::to_string(h) +
               " exceeds the GL limit of " + std::to_string(maxSize);
    return false;
  }
  // Nearest sampling: every output pixel reads exactly one input pixel.
  const TextureDesc frame{w, h, GL_RGBA8, TextureFilter::Nearest};
  const std::string toPlugin = makeFragmentSource(kToPluginBody);
  const std::string fromPlugin = makeFragmentSource(kFromPluginBody);
  bool ready =
      instance.triangle.create() &&
      instance.toPlugin.build(kFullscreenVertexShader, toPlugin.c_str(), "frei0r-in") &&
      instance.fromPlugin.build(kFullscreenVertexShader, fromPlugin.c_str(), "frei0r-out") &&
      instance.frameIn.create(frame) && instance.pluginInput.create(frame) &&
      instance.pluginOutput.create(frame) && instance.frameOut.create(frame);
  if (ready) {
    const FFGLViewport viewport{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    ready = instance.plugin.initGL(&viewport) == kFFSuccess;
  }
  if (!ready && error) *error = "GL set-up failed";
  return ready;
}

void releaseGL(Frei0rInstance& instance) {
  instance.plugin.deinitGL();
  instance.toPlugin.release();
  instance.fromPlugin.release();
  instance.triangle.release();
  instance.frameIn.release();
  instance.pluginInput.release();
  instance.pluginOutput.release();
  instance.frameOut.release();
}

// What the host's thread had current, given back after our work. A GLX
// context is released first: EGL makes nothing current beside it.
struct HostBinding {
  GLXBinding glx;
  EGLBinding egl;
};

HostBinding borrowThread() {
  HostBinding host;
  host.glx = releaseGLXBinding();
  host.egl = currentEGLBinding();
  return host;
}

void giveBackThread(const HostBinding& host, const HeadlessGL& gl) {
  restoreEGLBinding(host.egl, gl);
  restoreGLXBinding(host.glx);
}

// Row by row: the bytes between rows belong to the host.
void passThrough(const Frei0rInstance& instance, const uint32_t* inframe, uint32_t* outframe) {
  const auto* in = reinterpret_cast<const uint8_t*>(inframe);
  auto* out = reinterpret_cast<uint8_t*>(outframe);
  const size_t rowBytes = static_cast<size_t>(instance.width) * 4;
  for (int32_t y = 0; y < instance.height; ++y)
    std::memcpy(out + y * instance.rowBytes, in + y * instance.rowBytes, rowBytes);
}

}  // namespace

Frei0rInstance* createFrei0rInstance(uint32_t width, uint32_t height, const HostCaller& caller,
                                     std::string* error) {
  if (width == 0 || height == 0 || width > 65536 || height > 65536) {
    if (error) *error = "frame size " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  const size_t rowBytes = hostRowBytes(caller, width, error);
  if (rowBytes == 0) return nullptr;
  auto* instance = new Frei0rInstance();
  instance->width = static_cast<int32_t>(width);
  instance->height = static_cast<int32_t>(height);
  instance->rowBytes = rowBytes;
  instance->hostTime.scale = hostTimeScale(caller);

  const HostBinding host = borrowThread();
  bool ready = createHeadlessGL(instance->gl, error);
  if (ready) {
    ready = initGL(*instance, error);
    if (!ready) releaseGL(*instance);
    flushLog();
  }
  giveBackThread(host, instance->gl);
  if (!ready) {
    destroyHeadlessGL(instance->gl);
    delete instance;
    return nullptr;
  }
  return instance;
}

void destroyFrei0rInstance(Frei0rInstance* instance) {
  if (!instance) return;
  const HostBinding host = borrowThread();
  if (makeHeadlessGLCurrent(instance->gl)) releaseGL(*instance);
  giveBackThread(host, instance->gl);
  destroyHeadlessGL(instance->gl);
  delete instance;
}

void updateFrei0rInstance(Frei0rInstance& instance, double time, const uint32_t* inframe,
                          uint32_t* outframe) {
  if (!inframe || !outframe) return;
  const HostBinding host = borrowThread();
  if (!makeHeadlessGLCurrent(instance.gl)) {
    logMessage("%s: cannot make the GL context current; frame passed through",
               kCurrentEffect.displayName);
    flushLog();
    giveBackThread(host, instance.gl);
    passThrough(instance, inframe, outframe);
    return;
  }
  Frei0rPhaseTimes& times = instance.phaseTimes;
  const bool measure = instance.measurePhases;
  double mark = measure ? nowSeconds() : 0.0;
  // With `measure`, each part's GL work is finished before its time is taken.
  auto lap = [&](double& total) {
    if (!measure) return;
    glFinish();
    const double now = nowSeconds();
    total += now - mark;
    mark = now;
  };

  glBindTexture(GL_TEXTURE_2D, instance.frameIn.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(instance.rowBytes / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, instance.width, instance.height, GL_RGBA,
                  GL_UNSIGNED_BYTE, inframe);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  convert(instance, instance.toPlugin, instance.frameIn.id, instance.pluginInput);
  lap(times.upload);

  FFGLTexture input{};
  input.width = input.hardwareWidth = static_cast<uint32_t>(instance.width);
  input.height = input.hardwareHeight = static_cast<uint32_t>(instance.height);
  input.handle = instance.pluginInput.color.id;
  FFGLTexture* inputs[1] = {&input};
  FFGLProcess record{};
  record.inputCount = 1;
  record.inputTextures = inputs;
  record.hostFramebuffer = instance.pluginOutput.framebuffer;
  // The same frame flow as the live plugin, timed by the host's frame time
  // and drawn with this frame's own analysis.
  flushLog();
  const double waitBefore = instance.plugin.analyzer.frameExactWaitSeconds;
  const FFGLTexture* accepted = instance.plugin.acceptedInput(&record);
  const bool drawn =
      accepted && instance.plugin.drawFrame(record, *accepted, hostSeconds(instance.hostTime, time),
                                            AnalysisPolicy::FrameExact) == kFFSuccess;
  lap(times.draw);
  const double waited = instance.plugin.analyzer.frameExactWaitSeconds - waitBefore;
  times.draw -= waited;
  times.analysisWait += waited;

  // At a Mix that bypasses the look the host gets its own bytes back: the way
  // through premultiplied 8-bit textures would cost colour at low alpha.
  if (drawn && !instance.plugin.bypassed) {
    convert(instance, instance.fromPlugin, instance.pluginOutput.color.id, instance.frameOut);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, instance.frameOut.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(instance.rowBytes / 4));
    glReadPixels(0, 0, instance.width, instance.height, GL_RGBA, GL_UNSIGNED_BYTE, outframe);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    lap(times.readBack);
  } else {
    passThrough(instance, inframe, outframe);
  }
  if (measure) ++times.frames;
  giveBackThread(host, instance.gl);
}
