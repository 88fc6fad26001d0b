// An FFGL 2.1 effect that reports absurd counts and texts, to check that a
// host refuses it at once instead of following it. Built three times, with
// ABSURD_PARAMS, ABSURD_OPTIONS or ABSURD_NAME.
#include <cstring>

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

#ifdef ABSURD_NAME
// A name that never ends within any sane length (terminated far out, so a
// careless reader still stops).
char gLongName[1 << 20];
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(uint32_t code, FFMixed input,
                                                                   void*) {
  static const FFPluginInfo info = {2, 1, {'A', 'b', 's', 'd'}, "Absurd", kFFPluginTypeEffect};
  switch (code) {
    case kFFGetInfo:
      return answer(&info);
    case kFFInitialise:
    case kFFDeinitialise:
      return answer(kFFSuccess);
    case kFFGetNumParameters:
#ifdef ABSURD_PARAMS
      return answer(4000000000u);
#else
      return answer(1u);
#endif
    case kFFGetParameterName:
#ifdef ABSURD_NAME
      std::memset(gLongName, 'x', sizeof gLongName - 1);
      return answer(gLongName);
#else
      return answer("Knob");
#endif
    case kFFGetParameterType:
      return answer(kFFTypeOption);
    case kFFGetNumParameterElements:
#ifdef ABSURD_OPTIONS
      return answer(3000000000u);
#else
      return answer(2u);
#endif
    default:
      (void)input;
      return answer(kFFFail);
  }
}
