#include "gl/texture_2d.h"

#include <GL/glew.h>

#include <algorithm>

namespace {

void defaultUpload(GLenum internalFormat, GLenum* format, GLenum* type) {
  switch (internalFormat) {
    case GL_R8:
      *format = GL_RED;
      *type = GL_UNSIGNED_BYTE;
      break;
    case GL_RG8:
      *format = GL_RG;
      *type = GL_UNSIGNED_BYTE;
      break;
    case GL_R16F:
      *format = GL_RED;
      *type = GL_HALF_FLOAT;
      break;
    case GL_R32F:
      *format = GL_RED;
      *type = GL_FLOAT;
      break;
    case GL_RG16F:
      *format = GL_RG;
      *type = GL_HALF_FLOAT;
      break;
    case GL_RGBA16F:
      *format = GL_RGBA;
      *type = GL_HALF_FLOAT;
      break;
    default:
      *format = GL_RGBA;
      *type = GL_UNSIGNED_BYTE;
      break;
  }
}

}  // namespace

bool Texture2D::create(int32_t w, int32_t h, uint32_t fmt, bool linear, bool repeat,
                       const void* pixels, uint32_t format, uint32_t type) {
  release();
  w = std::max(w, 1);
  h = std::max(h, 1);
  GLenum uploadFormat, uploadType;
  defaultUpload(fmt, &uploadFormat, &uploadType);
  if (format) uploadFormat = format;
  if (type) uploadType = type;

  // Errors left by others must not be taken for ours.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Rows of masks and single-channel data are not 4-byte multiples; the
  // host's alignment is put back.
  GLint hostAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &hostAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt), w, h, 0, uploadFormat, uploadType,
               pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, hostAlignment);
  GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  width = w;
  height = h;
  internalFormat = fmt;
  return glGetError() == GL_NO_ERROR;
}

void Texture2D::release() {
  if (id) glDeleteTextures(1, &id);
  id = 0;
  width = 0;
  height = 0;
  internalFormat = 0;
}
