// The library's exported symbols: the two of FFGL and the frame-exact entry
// for hosts of ours (core/frame_exact_entry.h). No C++ exception may cross
// into a host: whatever escapes the dispatch is said in one line and
// answered with the failure value.
#include <exception>
#include <type_traits>

#include "core/frame_exact_entry.h"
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

VYR_EXPORT FFResult VyrProcessFrameExactV1(void* instance, const FFGLProcess* record,
                                           double seconds) {
  try {
    return ffglProcessFrameExact(instance, record, seconds);
  } catch (...) {
    logMessage("%s: frame-exact frame failed: %s", kCurrentEffect.displayName, exceptionText());
  }
  return kFFFail;
}

// Hosts call it through this type (and find it by kFrameExactEntryName).
static_assert(std::is_same<decltype(&VyrProcessFrameExactV1), FFProcessFrameExact>::value,
              "the frame-exact entry's signature");
