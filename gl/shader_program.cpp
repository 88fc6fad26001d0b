#include "gl/shader_program.h"

#include <GL/glew.h>

#include <cstring>

#include "core/log_relay.h"
#include "gl/compile_stage.h"

bool ShaderProgram::build(const char* vertexSource, const char* fragmentSource, const char* label) {
  release();
  // Both stages are always compiled so that one build reports every bad stage.
  GLuint vs = compileStage(GL_VERTEX_SHADER, vertexSource, label);
  GLuint fs = compileStage(GL_FRAGMENT_SHADER, fragmentSource, label);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return false;
  }

  id = glCreateProgram();
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // The shaders stay attached, and alive, until the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);

  GLint linked = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &linked);
  if (linked) {
    uniformCache.clear();
    return true;
  }
  char log[4096] = {};
  glGetProgramInfoLog(id, 4095, nullptr, log);
  logMessage("program '%s' link failed: %s", label, log);
  glDeleteProgram(id);
  id = 0;
  return false;
}

void ShaderProgram::release() {
  if (id) glDeleteProgram(id);
  id = 0;
  uniformCache.clear();
}

void ShaderProgram::use() const {
  glUseProgram(id);
}

void ShaderProgram::setInt(const char* name, int32_t value) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform1i(location, value);
}

void ShaderProgram::setFloat(const char* name, float value) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform1f(location, value);
}

void ShaderProgram::setVec2(const char* name, float x, float y) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform2f(location, x, y);
}

void ShaderProgram::setVec3(const char* name, float x, float y, float z) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform3f(location, x, y, z);
}

void ShaderProgram::setVec3(const char* name, const float value[3]) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform3fv(location, 1, value);
}

void ShaderProgram::setVec4(const char* name, const float value[4]) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform4fv(location, 1, value);
}

void ShaderProgram::setFloatArray(const char* name, const float* values, int32_t count) {
  const int32_t location = uniformLocation(name);
  if (location >= 0) glUniform1fv(location, count, values);
}

int32_t ShaderProgram::uniformLocation(const char* name) {
  // Programs have a few dozen uniforms at most: a linear list is enough.
  size_t length = std::strlen(name);
  for (const UniformCacheEntry& entry : uniformCache) {
    if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0)
      return entry.location;
  }
  int32_t location = id ? glGetUniformLocation(id, name) : -1;
  uniformCache.push_back({std::string(name, length), location});
  return location;
}
