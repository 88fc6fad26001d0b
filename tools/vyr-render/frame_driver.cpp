#include "tools/vyr-render/frame_driver.h"

#include <GL/glew.h>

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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace

bool openFrameDriver(FrameDriver& driver, const LoadedPlugin& plugin, int width, int height,
                     const std::vector<ResolvedParam>& params, float bpm, std::string* error) {
  driver = FrameDriver();
  driver.plugin = &plugin;
  driver.width = width;
  driver.height = height;
  driver.bpm = bpm;
  driver.inputTexture = makeTexture(width, height);
  driver.outputTexture = makeTexture(width, height);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  driver.framebuffer = fbo;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, driver.outputTexture,
                         0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    *error = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
             " GL framebuffer (too large for this GL?)";
    closeFrameDriver(driver);
    return false;
  }
  const FFGLViewport viewport{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  driver.instance = instantiate(plugin, viewport);
  if (!driver.instance) {
    *error = "the plugin refused to instantiate at " + std::to_string(width) + "x" +
             std::to_string(height) + " (its log lines above may say why)";
    closeFrameDriver(driver);
    return false;
  }
  for (const ResolvedParam& p : params) {
    if (!setParam(plugin, driver.instance, p.index, p.value)) {
      *error = "the plugin rejected \"" + p.name + "\" = " + p.display;
      closeFrameDriver(driver);
      return false;
    }
  }
  driver.sendsTime =
      callPlugin(plugin, kFFGetPluginCaps, static_cast<uint32_t>(kFFCapSetTime), nullptr)
          .UIntValue == 1u;  // 1: supported
  return true;
}

bool renderFrame(FrameDriver& driver, const Picture& input, double seconds, Picture* output,
                 std::string* error) {
  const LoadedPlugin& plugin = *driver.plugin;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, driver.inputTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, driver.width, driver.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  input.rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

  // A bar of four beats.
  const double beats = seconds * driver.bpm / 60.0;
  setBeat(plugin, driver.instance, driver.bpm, static_cast<float>(std::fmod(beats, 4.0) / 4.0));
  if (driver.sendsTime) callPlugin(plugin, kFFSetTime, &seconds, driver.instance);

  const FFGLTexture texture{static_cast<uint32_t>(driver.width),
                            static_cast<uint32_t>(driver.height),
                            static_cast<uint32_t>(driver.width),
                            static_cast<uint32_t>(driver.height), driver.inputTexture};
  glBindFramebuffer(GL_FRAMEBUFFER, driver.framebuffer);
  glViewport(0, 0, driver.width, driver.height);
  const bool ok = processFrame(plugin, driver.instance, &texture, driver.framebuffer);
  output->width = driver.width;
  output->height = driver.height;
  output->rgba.resize(static_cast<size_t>(driver.width) * driver.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, driver.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, driver.width, driver.height, GL_RGBA, GL_UNSIGNED_BYTE, output->rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    *error = "the plugin failed to process a frame (its log lines above may say why)";
    return false;
  }
  return true;
}

void closeFrameDriver(FrameDriver& driver) {
  if (driver.instance) deinstantiate(*driver.plugin, driver.instance);
  if (driver.framebuffer) {
    GLuint fbo = driver.framebuffer;
    glDeleteFramebuffers(1, &fbo);
  }
  GLuint textures[2] = {driver.inputTexture, driver.outputTexture};
  glDeleteTextures(2, textures);
  driver = FrameDriver();
}
