#pragma once
#include <cstdint>

// Compiles one shader stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) from a
// NUL-terminated text. Returns the shader name, or 0 after logging
// "shader '<label>' (vs|fs) failed: <info log>".
uint32_t compileStage(uint32_t stage, const char* source, const char* label);
