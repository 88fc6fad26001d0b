#include "gl/fx_library.h"

// The hashes are pure functions of their input: effects that want grain that
// changes over time feed time into the input.
const char kFxLibrary[] = R"GLSL(
float fxHash12(vec2 p) {
  vec3 q = fract(p.xyx * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}
vec2 fxHash22(vec2 p) {
  vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yzx + 33.33);
  return fract((q.xx + q.yz) * q.zy);
}
float fxHash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float fxNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(fxHash12(i), fxHash12(i + vec2(1.0, 0.0)), u.x),
             mix(fxHash12(i + vec2(0.0, 1.0)), fxHash12(i + vec2(1.0, 1.0)), u.x), u.y);
}
float fxLuma(vec3 c) {
  return dot(c, vec3(0.2126, 0.7152, 0.0722));
}
vec3 fxUnpremul(vec4 c) {
  return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}
float fxStripe(float coord, float period, float duty) {
  return step(fract(coord / period), duty);
}
vec2 fxPictureUV(sampler2D tex, vec2 uv, vec2 used) {
  // A host's texture may be larger than its picture (used: the picture's
  // share of it). Lookups stop at the centres of the picture's edge texels,
  // so filtering never blends in a texel outside the picture.
  vec2 edge = 0.5 / vec2(textureSize(tex, 0));
  return clamp(clamp(uv, 0.0, 1.0) * used, edge, used - edge);
}
)GLSL";
