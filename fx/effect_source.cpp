#include "fx/effect_source.h"

#include "gl/fx_library.h"

namespace fx {

const char kEffectPrelude[] = R"GLSL(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform sampler2D uMask;
uniform vec2 uMax;
uniform vec2 uRes;
uniform float uTime;
uniform float uMix;
uniform float uP[32];
uniform vec4 uBox;
uniform vec3 uHead;
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;
uniform float uMaskIsAlpha;
uniform float uBeat;
uniform float uFrame;
uniform vec3 uPLum;
uniform vec3 uFLum;
float autoLevel(float l, vec3 r) {
  // Never stretch narrower than 0.08, so a flat region does not turn to noise.
  return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0);
}
vec4 srcPM(vec2 uv) {
  return texture(uIn, fxPictureUV(uIn, uv, uMax));
}
vec3 srcRGB(vec2 uv) {
  vec4 c = srcPM(uv);
  return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}
float srcA(vec2 uv) {
  return srcPM(uv).a;
}
float person(vec2 uv) {
  return texture(uMask, clamp(uv, vec2(0.0), vec2(1.0))).r;
}
float scanV(vec2 px, float amount) {
  // 2 px up to 1280 lines, then growing with the height.
  float per = max(2.0, uRes.y / 640.0);
  float s = 0.5 + 0.5 * cos(6.2831853 * px.x / per);
  return 1.0 - amount * 0.22 * s;
}
)GLSL";

const char kPassEffectMain[] =
    "\nvoid main() {\n"
    "    vec4 o = effect(vUV);\n"
    "    vec4 s = srcPM(vUV);\n"
    "    fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));\n"
    "}\n\n";

std::string makeEffectSource(const char* body) {
  std::string source = "#version 410 core\n";
  source += kFxLibrary;
  source += kEffectPrelude;
  source += body;
  source += kPassEffectMain;
  return source;
}

}  // namespace fx
