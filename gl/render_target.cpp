#include "gl/render_target.h"

#include <GL/glew.h>

#include <algorithm>

#include "core/log_relay.h"

bool RenderTarget::create(int32_t width, int32_t height, uint32_t internalFormat, bool linear,
                          bool repeat) {
  release();
  if (!color.create(width, height, internalFormat, linear, repeat)) return false;

  glGenFramebuffers(1, &framebuffer);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.id, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // Texture storage starts undefined; readers expect transparent black.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, width, height, internalFormat);
  release();
  return false;
}

bool RenderTarget::ensure(int32_t width, int32_t height, uint32_t internalFormat, bool linear,
                          bool repeat) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (framebuffer && color.id && color.width == width && color.height == height &&
      color.internalFormat == internalFormat) {
    return true;
  }
  return create(width, height, internalFormat, linear, repeat);
}

void RenderTarget::bind(uint32_t fallback) const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer ? framebuffer : fallback);
}

void RenderTarget::release() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
  color.release();
}
