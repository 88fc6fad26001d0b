#include "gl/texture_2d.h"

#include <GL/glew.h>

#include <algorithm>

#include "gl/gl_state.h"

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

bool Texture2D::create(const TextureDesc& desc, const void* pixels) {
  release();
  const int32_t w = std::max(desc.width, 1);
  const int32_t h = std::max(desc.height, 1);
  const uint32_t fmt = desc.internalFormat;
  GLenum uploadFormat, uploadType;
  defaultUpload(fmt, &uploadFormat, &uploadType);
  if (desc.uploadFormat) uploadFormat = desc.uploadFormat;
  if (desc.uploadType) uploadType = desc.uploadType;

  drainGLErrors();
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
  const GLint filter = desc.filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = desc.wrap == TextureWrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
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
