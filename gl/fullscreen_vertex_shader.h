#pragma once

// The vertex shader of every program: a triangle over the whole viewport from
// gl_VertexID alone, with vUV running 0..1 across the viewport, y up.
extern const char kFullscreenVertexShader[];
