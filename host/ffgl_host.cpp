#include "host/ffgl_host.h"

bool loadPlugin(LoadedPlugin& plugin, const std::string& path, std::string* error) {
  std::string why;
  if (!openDynamicLibrary(plugin.library, path, &why)) {
    if (error) *error = "cannot load '" + path + "': " + why;
    return false;
  }
  plugin.plugMain = reinterpret_cast<FFPlugMain>(findSymbol(plugin.library, "plugMain"));
  plugin.setLogCallback =
      reinterpret_cast<FFSetLogCallback>(findSymbol(plugin.library, "SetLogCallback"));
  if (!plugin.plugMain) {
    if (error) *error = "'" + path + "' is not an FFGL plugin: it exports no plugMain";
    closeDynamicLibrary(plugin.library);
    return false;
  }
  plugin.path = path;
  return true;
}

void unloadPlugin(LoadedPlugin& plugin) {
  if (plugin.plugMain) callPlugin(plugin, kFFDeinitialise, 0u, nullptr);
  if (plugin.setLogCallback) plugin.setLogCallback(nullptr);
  closeDynamicLibrary(plugin.library);
  plugin = LoadedPlugin();
}

FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, FFMixed input, void* instance) {
  return plugin.plugMain(code, input, instance);
}

FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, uint32_t value, void* instance) {
  FFMixed in;
  in.PointerValue = nullptr;
  in.UIntValue = value;
  return plugin.plugMain(code, in, instance);
}

FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, const void* pointer, void* instance) {
  FFMixed in;
  in.PointerValue = const_cast<void*>(pointer);
  return plugin.plugMain(code, in, instance);
}

bool pluginInitialise(const LoadedPlugin& plugin) {
  return !failed(callPlugin(plugin, kFFInitialise, 0u, nullptr));
}

const FFPluginInfo* pluginInfo(const LoadedPlugin& plugin) {
  FFMixed r = callPlugin(plugin, kFFGetInfo, 0u, nullptr);
  return failed(r) ? nullptr : static_cast<const FFPluginInfo*>(r.PointerValue);
}

const FFPluginExtendedInfo* pluginExtendedInfo(const LoadedPlugin& plugin) {
  FFMixed r = callPlugin(plugin, kFFGetExtendedInfo, 0u, nullptr);
  return failed(r) ? nullptr : static_cast<const FFPluginExtendedInfo*>(r.PointerValue);
}

std::string pluginName(const FFPluginInfo& info) {
  size_t n = 0;
  while (n < sizeof info.pluginName && info.pluginName[n]) ++n;
  return std::string(info.pluginName, n);
}

std::vector<HostParam> pluginParams(const LoadedPlugin& plugin) {
  std::vector<HostParam> params;
  FFMixed count = callPlugin(plugin, kFFGetNumParameters, 0u, nullptr);
  if (failed(count)) return params;
  for (uint32_t i = 0; i < count.UIntValue; ++i) {
    HostParam p;
    p.index = i;
    FFMixed name = callPlugin(plugin, kFFGetParameterName, i, nullptr);
    if (!failed(name) && name.PointerValue) p.name = static_cast<const char*>(name.PointerValue);
    p.type = callPlugin(plugin, kFFGetParameterType, i, nullptr).UIntValue;
    p.defaultValue =
        floatFromBits(callPlugin(plugin, kFFGetParameterDefault, i, nullptr).UIntValue);
    FFRange range{i, 0.0f, 1.0f};
    if (failed(callPlugin(plugin, kFFGetRange, &range, nullptr))) range = FFRange{i, 0.0f, 1.0f};
    p.rangeMin = range.min;
    p.rangeMax = range.max;
    char group[64] = {};
    FFGroup query{i, group, sizeof group - 1};
    if (!failed(callPlugin(plugin, kFFGetParameterGroup, &query, nullptr))) p.group = group;
    if (p.type == kFFTypeOption) {
      FFMixed elements = callPlugin(plugin, kFFGetNumParameterElements, i, nullptr);
      const uint32_t n = failed(elements) ? 0 : elements.UIntValue;
      for (uint32_t j = 0; j < n; ++j) {
        FFElementQuery element{i, j};
        FFMixed en = callPlugin(plugin, kFFGetParameterElementName, &element, nullptr);
        FFMixed ev = callPlugin(plugin, kFFGetParameterElementValue, &element, nullptr);
        p.elementNames.push_back(
            !failed(en) && en.PointerValue ? static_cast<const char*>(en.PointerValue) : "");
        p.elementValues.push_back(failed(ev) ? static_cast<float>(j) : floatFromBits(ev.UIntValue));
      }
    }
    params.push_back(std::move(p));
  }
  return params;
}

void* instantiate(const LoadedPlugin& plugin, const FFGLViewport& viewport) {
  FFMixed r = callPlugin(plugin, kFFInstantiateGL, &viewport, nullptr);
  // A failed instantiation is the pointer-sized value 0x00000000FFFFFFFF.
  if (r.UIntValue == kFFFail || !r.PointerValue) return nullptr;
  return r.PointerValue;
}

bool deinstantiate(const LoadedPlugin& plugin, void* instance) {
  return !failed(callPlugin(plugin, kFFDeinstantiateGL, 0u, instance));
}

bool setParam(const LoadedPlugin& plugin, void* instance, uint32_t index, float value) {
  FFSetParameter record{};
  record.index = index;
  record.value.PointerValue = nullptr;
  record.value.UIntValue = floatBits(value);
  return !failed(callPlugin(plugin, kFFSetParameter, &record, instance));
}

float getParam(const LoadedPlugin& plugin, void* instance, uint32_t index) {
  return floatFromBits(callPlugin(plugin, kFFGetParameter, index, instance).UIntValue);
}

std::string paramDisplay(const LoadedPlugin& plugin, void* instance, uint32_t index) {
  FFMixed r = callPlugin(plugin, kFFGetParameterDisplay, index, instance);
  return !failed(r) && r.PointerValue ? static_cast<const char*>(r.PointerValue) : "";
}

bool processFrame(const LoadedPlugin& plugin, void* instance, const FFGLTexture* input,
                  uint32_t hostFramebuffer) {
  FFGLTexture* inputs[1] = {const_cast<FFGLTexture*>(input)};
  FFGLProcess record{};
  record.inputCount = 1;
  record.inputTextures = inputs;
  record.hostFramebuffer = hostFramebuffer;
  return !failed(callPlugin(plugin, kFFProcessOpenGL, &record, instance));
}

bool setBeat(const LoadedPlugin& plugin, void* instance, float bpm, float barPhase) {
  FFBeatInfo beat{bpm, barPhase};
  return !failed(callPlugin(plugin, kFFSetBeatInfo, &beat, instance));
}

bool resizeInstance(const LoadedPlugin& plugin, void* instance, const FFGLViewport& vp) {
  return !failed(callPlugin(plugin, kFFResize, &vp, instance));
}
