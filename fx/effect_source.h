#pragma once
// The fragment text of a pass effect: version line, kFxLibrary,
// kEffectPrelude, the effect's body (which defines `vec4 effect(vec2 uv)`),
// then kPassEffectMain.
#include <string>

namespace fx {

// Inputs, output, every standard uniform and the effect-side helpers.
extern const char kEffectPrelude[];
// main(): the effect's output, clamped, mixed with the source by uMix.
extern const char kPassEffectMain[];

std::string makeEffectSource(const char* body);

}  // namespace fx
