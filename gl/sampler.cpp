#include "gl/sampler.h"

#include <GL/glew.h>

#include "gl/gl_state.h"

bool Sampler::create() {
  release();
  drainGLErrors();
  glGenSamplers(1, &id);
  // A minifying filter without mipmaps: with GL's default one a texture that
  // has only its first level is incomplete and samples as black.
  glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (glGetError() == GL_NO_ERROR) return true;
  release();
  return false;
}

void Sampler::release() {
  if (id) glDeleteSamplers(1, &id);
  id = 0;
}
