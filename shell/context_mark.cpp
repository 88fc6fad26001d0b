#include "shell/context_mark.h"

#include <GL/glew.h>

#include <atomic>
#include <chrono>

namespace {

// The last attribute every OpenGL 4.1 context has; the mark's vertex array
// enables no attribute, so the divisor never affects a draw.
constexpr GLuint kMarkAttribute = 15;

uint32_t nextStamp() {
  // Seeded from the clock so that another copy of the library in the process
  // starts elsewhere; never 0, the default every vertex array has.
  static std::atomic<uint32_t> counter{static_cast<uint32_t>(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
      2654435761u)};
  // Kept below 2^31: the divisor is read back as a signed integer.
  uint32_t stamp = 0;
  while (stamp == 0) stamp = counter.fetch_add(0x9E3779B9u) & 0x7FFFFFFFu;
  return stamp;
}

GLuint boundVertexArray() {
  GLint bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  return static_cast<GLuint>(bound);
}

}  // namespace

bool ContextMark::create() {
  if (vertexArray) return true;
  const GLuint previous = boundVertexArray();
  glGenVertexArrays(1, &vertexArray);
  if (!vertexArray) return false;
  stamp = nextStamp();
  glBindVertexArray(vertexArray);
  glVertexAttribDivisor(kMarkAttribute, stamp);
  glBindVertexArray(previous);
  return true;
}

bool ContextMark::isCurrent() const {
  // A name that is no vertex array here is no mark; binding one that is
  // (ours or the host's) makes no error.
  if (!vertexArray || !glIsVertexArray(vertexArray)) return false;
  const GLuint previous = boundVertexArray();
  glBindVertexArray(vertexArray);
  GLint divisor = 0;
  glGetVertexAttribiv(kMarkAttribute, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
  glBindVertexArray(previous);
  return static_cast<uint32_t>(divisor) == stamp;
}

void ContextMark::release() {
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
  vertexArray = 0;
  stamp = 0;
}
