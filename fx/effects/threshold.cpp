#include "fx/effect_spec.h"
#include "fx/pass_effect.h"

namespace fx {

// uP: 0 Threshold, 1 BG Threshold, 2 Grain, 3 BG Color, 4 Background,
// 5 Scanlines (the table below).
static const char kThresholdBody[] = R"GLSL(
const vec3 kDark = vec3(0.016, 0.004, 0.012);
vec3 bgCol(int k) {
  if (k == 1) return vec3(0.05, 0.16, 0.86);
  if (k == 2) return vec3(0.02, 0.70, 0.18);
  if (k == 3) return vec3(0.95, 0.80, 0.02);
  if (k == 4) return vec3(0.86, 0.02, 0.62);
  if (k == 5) return vec3(0.97, 0.38, 0.02);
  if (k == 6) return vec3(0.86, 0.86, 0.85);
  return vec3(0.81, 0.01, 0.024);
}
vec4 effect(vec2 uv) {
  vec2 px = uv * uRes;
  float u = min(uRes.x, uRes.y) / 1080.0;
  vec3 c = srcRGB(uv);
  float a = srcA(uv);
  float l = fxLuma(c);
  // A new grain pattern twelve times a second, steady in between.
  float seed = floor(uTime * 12.0);
  float g1 = fxHash12(floor(px / max(1.0, 1.6 * u)) + seed * 17.0) - 0.5;
  float g2 = fxNoise(px / (5.0 * u) + seed * 3.1) - 0.5;
  float grain = uP[2] * (0.95 * g1 + 0.5 * g2);
  float p = person(uv);

  // The person is levelled over its own brightness range; the background
  // uses raw luma.
  float t = mix(0.15, 0.85, uP[0]);
  float lp = autoLevel(l, uPLum);
  float w = lp + 0.62 * grain >= t ? 1.0 : 0.0;
  vec3 fg = vec3(mix(0.016, 0.85, w));
  float tb = mix(0.1, 0.7, uP[1]);
  float wb = l + 0.35 * grain >= tb ? 1.0 : 0.0;
  vec3 bc = bgCol(int(uP[3] + 0.5));
  vec3 bg = wb > 0.5 ? bc : kDark;
  bool clearBg = uP[4] > 0.5;

  if (uPerson < 0.5) {
    // No separated person: three tones over the whole frame.
    float t2 = mix(0.45, 0.9, uP[0]);
    vec3 col = l + 0.4 * grain < tb ? kDark : (l + 0.5 * grain < t2 ? bc : vec3(0.85));
    col *= scanV(px, uP[5]);
    return vec4(col * a, a);
  }
  // Over a transparent background the soft edge is the person's own tone,
  // covered by the mask: a background tone there would be a rim of a colour
  // that is switched off. A mask that is the input's alpha is already in a:
  // covering by it again would thin a keyed layer's soft edge to a squared one.
  vec3 col = clearBg ? fg : mix(bg, fg, p);
  float al = clearBg && uMaskIsAlpha < 0.5 ? p * a : a;
  col *= scanV(px, uP[5]);
  return vec4(col * al, al);
}
)GLSL";

// The plugin's name labels the shader, so that its messages say whose they are.
const char kThresholdName[] = "Vyr FX Threshold";

static const ParamSpec kThresholdParams[] = {
    {"Threshold", ParamKind::Standard, 0.5f, "Look", nullptr, "0|100|%.0f"},
    {"BG Threshold", ParamKind::Standard, 0.38f, "Look", nullptr, "0|100|%.0f"},
    {"Grain", ParamKind::Standard, 0.55f, "Look", nullptr, "0|100|%.0f %%"},
    {"BG Color", ParamKind::Option, 0.0f, "Look", "Red|Blue|Green|Yellow|Magenta|Orange|White",
     nullptr},
    {"Background", ParamKind::Option, 0.0f, "Look", "Colour|Transparent", nullptr},
    {"Scanlines", ParamKind::Standard, 0.5f, "Look", nullptr, "0|100|%.0f %%"},
};
constexpr int32_t kThresholdParamCount =
    static_cast<int32_t>(sizeof kThresholdParams / sizeof kThresholdParams[0]);

class Threshold : public PassEffect {
 public:
  Threshold() : PassEffect(kThresholdBody, kThresholdName, kThresholdParamCount) {}
  ~Threshold() override = default;
};

}  // namespace fx

namespace {

fx::Effect* makeThreshold() {
  return new fx::Threshold();
}

}  // namespace

const EffectSpec kCurrentEffect = {
    "Vy05",
    fx::kThresholdName,
    "Hard black/white person with photocopy grain on a red / black background (https://vyrfx.com)",
    kUsesSubject,
    fx::kThresholdParams,
    fx::kThresholdParamCount,
    makeThreshold,
};
