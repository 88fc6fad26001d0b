/*
 * Keeps one plugin instance rendering into an offscreen framebuffer. openFrameDriver makes an
 * input texture, an output texture attached to a framebuffer and an instance at the full viewport,
 * and records whether the plugin takes host time. Each frame then goes through uploadFrameInput,
 * sendFrame (tempo, time, process) and readFrameOutput, which renderFrame does in one call.
 * Resizing remakes only the output and tells the instance, while the input texture keeps its first
 * size. All GL calls assume the caller's context is current, and closeFrameDriver deinstantiates
 * and frees everything before resetting the record.
 */
#include "host/frame_driver.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace {

uint32_t makeTexture(int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Allocates storage only: the input texture is filled later by glTexSubImage2D and the output
  // texture by the plugin's drawing.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void deleteTexture(uint32_t& texture) {
  if (!texture) return;
  GLuint id = texture;
  glDeleteTextures(1, &id);
  texture = 0;
}

// The output texture at the driver's size, attached to its framebuffer.
bool makeOutput(FrameDriver& driver, std::string* error) {
  // Any previous output texture is deleted first, so a resize does not leak it; the framebuffer
  // itself is made once and reused.
  deleteTexture(driver.outputTexture);
  driver.outputTexture = makeTexture(driver.width, driver.height);
  if (!driver.framebuffer) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    driver.framebuffer = fbo;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, driver.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, driver.outputTexture,
                         0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // The default framebuffer is bound again whatever the status, so a failure leaves no binding
  // behind.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete && error)
    *error = "cannot make a " + std::to_string(driver.width) + "x" + std::to_string(driver.height) +
             " GL framebuffer (too large for this GL?)";
  return complete;
}

FFGLViewport fullViewport(const FrameDriver& driver) {
  return FFGLViewport{0, 0, static_cast<uint32_t>(driver.width),
                      static_cast<uint32_t>(driver.height)};
}

}  // namespace

bool openFrameDriver(FrameDriver& driver, const LoadedPlugin& plugin, int width, int height,
                     float bpm, std::string* error) {
  // Starting from a default record lets a failed open call closeFrameDriver, which frees only what
  // was made.
  driver = FrameDriver();
  driver.plugin = &plugin;
  driver.inputWidth = driver.width = width;
  driver.inputHeight = driver.height = height;
  driver.bpm = bpm;
  driver.inputTexture = makeTexture(width, height);
  if (!makeOutput(driver, error)) {
    closeFrameDriver(driver);
    return false;
  }
  driver.instance = instantiate(plugin, fullViewport(driver));
  if (!driver.instance) {
    if (error)
      *error = "the plugin refused to instantiate at " + std::to_string(width) + "x" +
               std::to_string(height) + " (its log lines above may say why)";
    closeFrameDriver(driver);
    return false;
  }
  // The capability number goes in as the integer argument, and only a result of exactly 1 turns on
  // the time call in sendFrame.
  driver.sendsTime =
      callPlugin(plugin, kFFGetPluginCaps, static_cast<uint32_t>(kFFCapSetTime), nullptr)
          .UIntValue == 1u;  // 1: supported
  return true;
}

bool useFrameExact(FrameDriver& driver) {
  // Only reads the export resolved at load time; calling this for a plugin without the entry sets
  // frame-exact mode back off.
  driver.frameExact = driver.plugin->frameExactEntry != nullptr;
  return driver.frameExact;
}

bool resizeFrameDriver(FrameDriver& driver, int width, int height, std::string* error) {
  driver.width = width;
  driver.height = height;
  if (!makeOutput(driver, error)) return false;
  // The instance is told of the new viewport only after the new output texture is attached.
  if (resizeInstance(*driver.plugin, driver.instance, fullViewport(driver))) return true;
  if (error) *error = "the plugin refused to resize";
  return false;
}

void uploadFrameInput(FrameDriver& driver, const Picture& glPixels) {
  // Rows are tightly packed RGBA bytes, so the unpack alignment is set to 1 for the upload and put
  // back to GL's default of 4 afterwards.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, driver.inputTexture);
  // Uses the input size, not the current output size, so the picture must be inputWidth by
  // inputHeight.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, driver.inputWidth, driver.inputHeight, GL_RGBA,
                  GL_UNSIGNED_BYTE, glPixels.rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

bool sendFrame(FrameDriver& driver, double seconds, int* failedCalls) {
  const LoadedPlugin& plugin = *driver.plugin;
  int failures = 0;
  // Beats elapsed at a constant tempo, and the phase is the fraction of a four-beat bar. For
  // example, 3 s at 120 bpm is 6 beats; fmod gives 2, so the phase is 0.5.
  const double beats = seconds * driver.bpm / 60.0;
  if (!setBeat(plugin, driver.instance, driver.bpm,
               static_cast<float>(std::fmod(beats, 4.0) / 4.0)))
    ++failures;
  // Passes the address of `seconds`, so the plugin reads a double through the pointer.
  if (driver.sendsTime && failed(callPlugin(plugin, kFFSetTime, &seconds, driver.instance)))
    ++failures;

  const FFGLTexture texture{static_cast<uint32_t>(driver.inputWidth),
                            static_cast<uint32_t>(driver.inputHeight),
                            static_cast<uint32_t>(driver.inputWidth),
                            static_cast<uint32_t>(driver.inputHeight), driver.inputTexture};
  // The framebuffer is bound here and also named in the process record; the viewport covers the
  // output size, not the input's.
  glBindFramebuffer(GL_FRAMEBUFFER, driver.framebuffer);
  glViewport(0, 0, driver.width, driver.height);
  const bool ok =
      driver.frameExact
          ? processFrameExact(plugin, driver.instance, &texture, driver.framebuffer, seconds)
          : processFrame(plugin, driver.instance, &texture, driver.framebuffer);
  if (!ok) ++failures;
  // Failures add to the caller's running total rather than replacing it.
  if (failedCalls) *failedCalls += failures;
  return ok;
}

void readFrameOutput(const FrameDriver& driver, Picture* output) {
  output->width = driver.width;
  output->height = driver.height;
  output->rgba.resize(static_cast<size_t>(driver.width) * driver.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, driver.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // With pack alignment 1 the rows come back without padding, exactly width x height x 4 bytes,
  // matching the resize above.
  glReadPixels(0, 0, driver.width, driver.height, GL_RGBA, GL_UNSIGNED_BYTE, output->rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool renderFrame(FrameDriver& driver, const Picture& glInput, double seconds, Picture* glOutput,
                 std::string* error) {
  uploadFrameInput(driver, glInput);
  const bool ok = sendFrame(driver, seconds, nullptr);
  // The read-back happens even when processing failed, so glOutput is resized and filled on every
  // call.
  readFrameOutput(driver, glOutput);
  if (!ok && error)
    *error = "the plugin failed to process a frame (its log lines above may say why)";
  return ok;
}

void closeFrameDriver(FrameDriver& driver) {
  // The instance is deinstantiated before the GL objects it draws into are deleted.
  if (driver.instance) deinstantiate(*driver.plugin, driver.instance);
  if (driver.framebuffer) {
    GLuint fbo = driver.framebuffer;
    glDeleteFramebuffers(1, &fbo);
  }
  deleteTexture(driver.inputTexture);
  deleteTexture(driver.outputTexture);
  driver = FrameDriver();
}

int maxFrameSide() {
  GLint texture = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  // Takes the smallest of the texture limit and both viewport limits, since a frame needs both a
  // texture and a viewport of that side.
  return std::min({texture, viewport[0], viewport[1]});
}
