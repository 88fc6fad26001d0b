#pragma once
// An effect as the plugin shell sees it: constant data, so that the FFGL
// registration can read it during static initialisation.
#include <cstdint>

namespace fx {
class Effect;
}

enum class ParamKind : int32_t {
  Standard = 0,  // FFGL float 0..1
  Boolean = 1,
  Event = 2,
  Option = 3,  // named elements with values 0, 1, 2, ...
};

struct ParamSpec {
  const char* name;
  ParamKind kind;
  float defaultValue;
  const char* group;    // null: no group
  const char* options;  // Option elements separated by '|'
  const char* display;  // Standard values: "min|max|printf format"
};

enum EffectFlag : int32_t {
  kUsesSubject = 1 << 0,  // the effect draws with the person mask
  kWantsFace = 1 << 1,    // the analysis also tracks a face
};

struct EffectSpec {
  const char* pluginId;     // 4 characters
  const char* displayName;  // at most 16 characters
  const char* description;
  int32_t flags;  // EffectFlag bits
  const ParamSpec* paramTable;
  int32_t paramCount;
  fx::Effect* (*factory)();  // a new effect owned by the caller
};

// The effect this library carries, defined with the effect's code; a build
// links exactly one. The shell reads it; the effect framework does not.
extern const EffectSpec kCurrentEffect;
