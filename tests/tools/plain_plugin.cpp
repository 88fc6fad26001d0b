// A plain FFGL 2.1 effect as another vendor ships one: plugMain only, no
// parameters, and every frame painted one flat colour into the host's
// framebuffer. It has no frame-exact entry, so a host of ours drives it live.
#include <GL/gl.h>

#include "core/ffgl_abi.h"

namespace {

FFMixed answer(uint32_t value) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = value;
  return m;
}

FFMixed answer(const void* pointer) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(pointer);
  return m;
}

int gInstance;  // every instance is this one: it keeps no state

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(uint32_t code, FFMixed input,
                                                                   void* instance) {
  static const FFPluginInfo info = {2, 1, {'P', 'l', 'a', 'n'}, "Plain", kFFPluginTypeEffect};
  switch (code) {
    case kFFGetInfo:
      return answer(&info);
    case kFFInitialise:
    case kFFDeinitialise:
    case kFFSetBeatInfo:
    case kFFDeinstantiateGL:
      return answer(kFFSuccess);
    case kFFGetNumParameters:
      return answer(0u);
    case kFFInstantiateGL:
      return answer(&gInstance);
    case kFFProcessOpenGL:
      if (instance != &gInstance || !input.PointerValue) return answer(kFFFail);
      glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      return answer(kFFSuccess);
    default:
      return answer(kFFFail);
  }
}
