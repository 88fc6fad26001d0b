#pragma once
// One linked GL program with a cache of its uniform locations, so that the
// uniforms set by name every frame cost one string compare each.
#include <cstdint>
#include <string>
#include <vector>

struct UniformCacheEntry {
  std::string name;
  int32_t location;  // -1: the program has no active uniform of that name
};

struct ShaderProgram {
  uint32_t id = 0;
  std::vector<UniformCacheEntry> uniformCache;

  // Compiles both stages, links, and logs every failure under `label`.
  // A failed build leaves no program.
  bool build(const char* vertexSource, const char* fragmentSource, const char* label);
  void release();
  // Location of `name`, or -1 (also without a program); misses are cached too.
  int32_t uniformLocation(const char* name);

  // Makes this program current.
  void use() const;
  // Set a uniform of this program, which must be current; a name the program
  // does not use is skipped.
  void setInt(const char* name, int32_t value);
  void setFloat(const char* name, float value);
  void setVec2(const char* name, float x, float y);
  void setVec3(const char* name, float x, float y, float z);
  void setVec3(const char* name, const float value[3]);
  void setVec4(const char* name, const float value[4]);
  void setFloatArray(const char* name, const float* values, int32_t count);
};
