#include "gl/fullscreen_triangle.h"

#include <GL/glew.h>

bool FullscreenTriangle::create() {
  if (!id) glGenVertexArrays(1, &id);
  return id != 0;
}

void FullscreenTriangle::draw() const {
  glBindVertexArray(id);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

void FullscreenTriangle::release() {
  if (id) glDeleteVertexArrays(1, &id);
  id = 0;
}
