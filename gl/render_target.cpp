#include "gl/render_target.h"

#include <GL/glew.h>

#include <algorithm>

#include "core/log_relay.h"

bool RenderTarget::create(const TextureDesc& desc) {
  release();
  if (!color.create(desc)) return false;

  glGenFramebuffers(1, &framebuffer);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color.id, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    // Texture storage starts undefined; readers expect transparent black. The
    // host's clear colour is left alone.
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 0, none);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  logMessage("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, desc.width, desc.height,
             desc.internalFormat);
  release();
  return false;
}

bool RenderTarget::ensure(const TextureDesc& desc) {
  TextureDesc sized = desc;
  sized.width = std::max(desc.width, 1);
  sized.height = std::max(desc.height, 1);
  if (framebuffer && color.id && color.width == sized.width && color.height == sized.height &&
      color.internalFormat == sized.internalFormat) {
    return true;
  }
  return create(sized);
}

void RenderTarget::bind(uint32_t fallback) const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer ? framebuffer : fallback);
}

void RenderTarget::release() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
  color.release();
}
