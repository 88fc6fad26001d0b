#include "gl/fullscreen_vertex_shader.h"

// Vertices 0, 1, 2 give p = (0,0), (2,0), (0,2): clip (-1,-1), (3,-1), (-1,3).
const char kFullscreenVertexShader[] = R"GLSL(#version 410 core
out vec2 vUV;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUV = p;
  gl_Position = vec4(2.0 * p.x - 1.0, 2.0 * p.y - 1.0, 0.0, 1.0);
}
)GLSL";
