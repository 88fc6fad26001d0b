// The library's only two exported symbols. No C++ exception may cross into a
// host: whatever escapes the dispatch is said in one line and answered with
// the failure value.
#include <exception>

#include "core/log_relay.h"
#include "fx/effect_spec.h"
#include "shell/ffgl_plugin.h"

// Windows exports what is marked (its linker takes no version script);
// elsewhere everything is hidden but these.
#ifdef _WIN32
#define VYR_EXPORT extern "C" __declspec(dllexport)
#else
#define VYR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

const char* exceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

VYR_EXPORT FFMixed plugMain(uint32_t code, FFMixed input, void* instance) {
  try {
    return ffglDispatch(code, input, instance);
  } catch (...) {
    logMessage("%s: call %u failed: %s", kCurrentEffect.displayName, code, exceptionText());
    if (code == kFFInstantiateGL) logMessage("%s: GL init failed", kCurrentEffect.displayName);
  }
  FFMixed failure;
  failure.PointerValue = nullptr;
  failure.UIntValue = kFFFail;
  return failure;
}

VYR_EXPORT void SetLogCallback(void (*callback)(const char* line)) {
  try {
    setHostLogCallback(callback);
  } catch (...) {
    logMessage("%s: SetLogCallback failed: %s", kCurrentEffect.displayName, exceptionText());
  }
}
