// The library's only two exported symbols.
#include "core/log_relay.h"
#include "shell/ffgl_plugin.h"

// Windows exports what is marked (its linker takes no version script);
// elsewhere everything is hidden but these.
#ifdef _WIN32
#define VYR_EXPORT extern "C" __declspec(dllexport)
#else
#define VYR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

VYR_EXPORT FFMixed plugMain(uint32_t code, FFMixed input, void* instance) {
  return ffglDispatch(code, input, instance);
}

VYR_EXPORT void SetLogCallback(void (*callback)(const char* line)) {
  setHostLogCallback(callback);
}
