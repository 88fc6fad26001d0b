#include "tests/shell/recording_effect.h"

#include "fx/effect_spec.h"
#include "fx/pass_effect.h"

namespace {

const char* const kSourceBody = R"(
vec4 effect(vec2 uv) { return srcPM(uv); }
)";
const char kName[] = "Vyr FX Recorder";

const ParamSpec kParams[] = {
    {"Amount", ParamKind::Standard, 0.5f, "Test", nullptr, "0|100|%.0f"},
};

EffectRecord gRecord;

class RecordingEffect : public fx::PassEffect {
 public:
  RecordingEffect() : PassEffect(kSourceBody, kName, 1) {}
  void draw(const FrameContext& ctx) override {
    gRecord.frames.push_back({ctx, *ctx.subject});
    PassEffect::draw(ctx);
  }
  bool wantsSubject(const float*) override { return gRecord.wantsSubject; }
  void onResume() override { ++gRecord.resumes; }
};

fx::Effect* makeRecordingEffect() {
  gRecord = EffectRecord();
  return new RecordingEffect();
}

}  // namespace

EffectRecord& effectRecord() {
  return gRecord;
}

// This effect asks for the face too, so the face path runs end to end.
const EffectSpec kCurrentEffect = {
    "VyTe", kName, "Records its frames", kUsesSubject | kWantsFace, kParams, 1, makeRecordingEffect,
};
