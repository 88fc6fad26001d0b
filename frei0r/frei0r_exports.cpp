// The module's only exported symbols: frei0r 1.2's filter entry points.
#include <cstdio>
#include <mutex>
#include <string>

#include "frei0r/frei0r_api.h"
#include "frei0r/host_caller.h"
#include "frei0r/frei0r_instance.h"
#include "frei0r/frei0r_params.h"
#include "fx/effect_spec.h"
#include "core/log_relay.h"

#define VYR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// frei0r has no log channel; hosts show what a module writes to stderr.
void logToStderr(const char* line) {
  std::fprintf(stderr, "vyr_threshold: %s\n", line);
}

// Installed once: hosts that skip f0r_init still get the messages.
void installLog() {
  static std::once_flag once;
  std::call_once(once, [] { setHostLogCallback(logToStderr); });
}

Frei0rInstance* asInstance(f0r_instance_t instance) {
  return static_cast<Frei0rInstance*>(instance);
}

}  // namespace

VYR_EXPORT int f0r_init() {
  installLog();
  frei0rParams();
  return 1;
}

VYR_EXPORT void f0r_deinit() {}

VYR_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (!info) return;
  info->name = kCurrentEffect.displayName;
  info->author = "Vyr FX";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = static_cast<int>(frei0rParams().size());
  info->explanation = kCurrentEffect.description;
}

VYR_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  const std::vector<Frei0rParam>& params = frei0rParams();
  if (!info || index < 0 || index >= static_cast<int>(params.size())) return;
  info->name = params[index].name.c_str();
  info->type = params[index].type;
  info->explanation = params[index].explanation.c_str();
}

VYR_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  installLog();
  // Taken here, in the entry point: the host's own code is what called.
  const HostCaller caller = hostCallerAt(__builtin_return_address(0));
  std::string error;
  Frei0rInstance* instance = createFrei0rInstance(width, height, caller, &error);
  if (!instance) {
    logMessage("%s: cannot start at %ux%u: %s", kCurrentEffect.displayName, width, height,
               error.c_str());
    flushLog();
  }
  return instance;
}

VYR_EXPORT void f0r_destruct(f0r_instance_t instance) {
  destroyFrei0rInstance(asInstance(instance));
}

VYR_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance) setFrei0rParam(asInstance(instance)->plugin, index, param);
}

VYR_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance) getFrei0rParam(asInstance(instance)->plugin, index, param);
}

VYR_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                           uint32_t* outframe) {
  if (instance) updateFrei0rInstance(*asInstance(instance), time, inframe, outframe);
}

VYR_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                            const uint32_t*, const uint32_t*, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}
