#include "analysis/analysis_shaders.h"

const char* const kDownscaleFragmentBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec4 uRoi;
uniform vec2 uStep;
void main() {
  vec2 p = uRoi.xy + vUV * uRoi.zw;
  vec4 acc = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      vec2 q = p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep;
      acc += texture(uIn, fxPictureUV(uIn, q, uMax));
    }
  }
  acc /= 16.0;
  vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3(0.0);
  fragColor = vec4(clamp(c, 0.0, 1.0), acc.a);
}
)";

const char* const kRefineFragmentBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
uniform float uSoft;
void main() {
  vec3 g = texture(uIn, fxPictureUV(uIn, vUV, uMax)).rgb;
  vec2 mp = vUV * uMaskSize - 0.5;
  vec2 base = floor(mp);
  float acc = 0.0;
  float wsum = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      vec2 cell = base + vec2(float(i), float(j));
      vec2 c = (cell + 0.5) / uMaskSize;
      float m = texture(uMask, c).r;
      vec3 gc = texture(uIn, fxPictureUV(uIn, c, uMax)).rgb;
      vec2 d = cell - mp;
      float ws = exp(-dot(d, d) * 0.78);
      vec3 dg = g - gc;
      float wr = exp(-dot(dg, dg) * 40.0);
      float w = ws * (wr + 0.02);
      acc += m * w;
      wsum += w;
    }
  }
  float m = acc / max(wsum, 1e-5);
  float s = 0.03 + 0.45 * uSoft;
  fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

const char* const kAlphaFragmentBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() {
  fragColor = vec4(texture(uIn, fxPictureUV(uIn, vUV, uMax)).a);
}
)";
