#pragma once
#include <cstdint>

// The one draw of the system: three vertices made from gl_VertexID by
// kFullscreenVertexShader, through an empty vertex array (core profile
// requires one to be bound).
struct FullscreenTriangle {
  uint32_t id = 0;  // vertex array object

  bool create();  // repeated calls keep the same vertex array
  void draw() const;
  void release();
};
