#include "shell/effect_spec.h"

namespace {

const ParamSpec kThresholdParams[] = {
    {"Threshold", ParamKind::Standard, 0.5f, "Look", nullptr, "0|100|%.0f"},
    {"BG Threshold", ParamKind::Standard, 0.38f, "Look", nullptr, "0|100|%.0f"},
    {"Grain", ParamKind::Standard, 0.55f, "Look", nullptr, "0|100|%.0f %%"},
    {"BG Color", ParamKind::Option, 0.0f, "Look", "Red|Blue|Green|Yellow|Magenta|Orange|White", nullptr},
    {"Background", ParamKind::Option, 0.0f, "Look", "Colour|Transparent", nullptr},
    {"Scanlines", ParamKind::Standard, 0.5f, "Look", nullptr, "0|100|%.0f %%"},
};

// The drawing side of the effect arrives with the GL layer; until then the
// shell treats a missing effect as a refusal to draw.
fx::Effect* makeThreshold() { return nullptr; }

}  // namespace

const EffectSpec kCurrentEffect = {
    "Vy05",
    "Vyr FX Threshold",
    "Hard black/white person with photocopy grain on a red / black background (https://vyrfx.com)",
    kUsesSubject,
    kThresholdParams,
    static_cast<int32_t>(sizeof kThresholdParams / sizeof kThresholdParams[0]),
    makeThreshold,
};
