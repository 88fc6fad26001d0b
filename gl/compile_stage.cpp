#include "gl/compile_stage.h"

#include <GL/glew.h>

#include "core/log_relay.h"

uint32_t compileStage(uint32_t stage, const char* source, const char* label) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;

  // A fixed buffer on the stack: longer logs are cut, but stay terminated.
  char log[4096] = {};
  glGetShaderInfoLog(shader, 4095, nullptr, log);
  logMessage("shader '%s' (%s) failed: %s", label, stage == GL_VERTEX_SHADER ? "vs" : "fs", log);
  glDeleteShader(shader);
  return 0;
}
