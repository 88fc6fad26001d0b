// The library's only two exported symbols.
#include "shell/ffgl_plugin.h"
#include "shell/log_relay.h"

#define VYR_EXPORT extern "C" __attribute__((visibility("default")))

VYR_EXPORT FFMixed plugMain(uint32_t code, FFMixed input, void* instance) {
  return ffglDispatch(code, input, instance);
}

VYR_EXPORT void SetLogCallback(void (*callback)(const char* line)) {
  setHostLogCallback(callback);
}
