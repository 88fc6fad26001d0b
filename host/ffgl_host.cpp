/*
 * Drives an FFGL plugin through its single plugMain entry. loadPlugin opens the library and
 * resolves plugMain plus the optional log and frame-exact exports. Every wrapper below goes
 * through one of three callPlugin overloads, which pack an integer or a pointer into the FFMixed
 * argument, and failed() checks each result against kFFFail. Calls need a successful loadPlugin
 * first, since callPlugin invokes plugMain directly, and instance calls take the pointer that
 * instantiate returned. unloadPlugin deinitialises, detaches the log callback, closes the library
 * and resets the record.
 */
#include "host/ffgl_host.h"

#include <cstring>

bool loadPlugin(LoadedPlugin& plugin, const std::string& path, std::string* error) {
  std::string why;
  if (!openDynamicLibrary(plugin.library, path, &why)) {
    if (error) *error = "cannot load '" + path + "': " + why;
    return false;
  }
  // The other two exports are optional, so a null lookup leaves that pointer null instead of
  // failing the load.
  plugin.plugMain = reinterpret_cast<FFPlugMain>(findSymbol(plugin.library, "plugMain"));
  plugin.setLogCallback =
      reinterpret_cast<FFSetLogCallback>(findSymbol(plugin.library, "SetLogCallback"));
  plugin.frameExactEntry =
      reinterpret_cast<FFProcessFrameExact>(findSymbol(plugin.library, kFrameExactEntryName));
  if (!plugin.plugMain) {
    if (error) *error = "'" + path + "' is not an FFGL plugin: it exports no plugMain";
    // A library without plugMain is closed again here, so a failed load leaves no open handle
    // behind.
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
  // Resetting to a default record clears every pointer and the path, so a second unload finds no
  // plugMain and makes no call.
  plugin = LoadedPlugin();
}

FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, FFMixed input, void* instance) {
  return plugin.plugMain(code, input, instance);
}

FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, uint32_t value, void* instance) {
  FFMixed in;
  // The pointer member is cleared first so that, where a pointer is wider than 32 bits, the rest
  // of the union is zero and only the value's bits are set.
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

namespace {

// A text the plugin hands over, read no further than the cap. False when it
// runs past it (no terminator in sight).
bool pluginText(const void* pointer, std::string* text) {
  text->clear();
  // A null pointer gives an empty text and counts as success.
  if (!pointer) return true;
  const char* chars = static_cast<const char*>(pointer);
  // Scans one byte past the cap, so a text of exactly kMaxPluginText characters is taken and only
  // a longer one is refused.
  const size_t n = strnlen(chars, kMaxPluginText + 1);
  if (n > kMaxPluginText) return false;
  text->assign(chars, n);
  return true;
}

bool tooLong(uint32_t index, const char* what, std::string* error) {
  if (error)
    *error = "the plugin's " + std::string(what) + " of parameter " + std::to_string(index) +
             " is longer than " + std::to_string(kMaxPluginText) + " characters";
  // Returns false every time, so callers can return its result directly once the message is
  // filled.
  return false;
}

}  // namespace

bool pluginParams(const LoadedPlugin& plugin, std::vector<HostParam>* params, std::string* error) {
  params->clear();
  FFMixed count = callPlugin(plugin, kFFGetNumParameters, 0u, nullptr);
  // A plugin that fails the count query is taken to have no parameters rather than being refused.
  if (failed(count)) return true;
  if (count.UIntValue > kMaxPluginParams) {
    if (error)
      *error = "the plugin reports " + std::to_string(count.UIntValue) + " parameters; at most " +
               std::to_string(kMaxPluginParams) + " are taken";
    return false;
  }
  for (uint32_t i = 0; i < count.UIntValue; ++i) {
    HostParam p;
    p.index = i;
    FFMixed name = callPlugin(plugin, kFFGetParameterName, i, nullptr);
    // A failed name query leaves the name empty; only an over-long text stops the whole walk.
    if (!failed(name) && !pluginText(name.PointerValue, &p.name)) return tooLong(i, "name", error);
    p.type = callPlugin(plugin, kFFGetParameterType, i, nullptr).UIntValue;
    p.defaultValue =
        floatFromBits(callPlugin(plugin, kFFGetParameterDefault, i, nullptr).UIntValue);
    // Preloaded with 0 to 1 and set back to that if the plugin refuses the query, since a failing
    // call may have written part of the record.
    FFRange range{i, 0.0f, 1.0f};
    if (failed(callPlugin(plugin, kFFGetRange, &range, nullptr))) range = FFRange{i, 0.0f, 1.0f};
    p.rangeMin = range.min;
    p.rangeMax = range.max;
    char group[64] = {};
    // The size given is one less than the buffer, so the last byte keeps the initialiser's zero as
    // a terminator for the copy into p.group.
    FFGroup query{i, group, sizeof group - 1};
    if (!failed(callPlugin(plugin, kFFGetParameterGroup, &query, nullptr))) p.group = group;
    if (p.type == kFFTypeOption) {
      FFMixed elements = callPlugin(plugin, kFFGetNumParameterElements, i, nullptr);
      // A failed element count is taken as zero options.
      const uint32_t n = failed(elements) ? 0 : elements.UIntValue;
      if (n > kMaxPluginElements) {
        if (error)
          *error = "the plugin reports " + std::to_string(n) + " options for parameter " +
                   std::to_string(i) + "; at most " + std::to_string(kMaxPluginElements) +
                   " are taken";
        return false;
      }
      for (uint32_t j = 0; j < n; ++j) {
        FFElementQuery element{i, j};
        FFMixed en = callPlugin(plugin, kFFGetParameterElementName, &element, nullptr);
        FFMixed ev = callPlugin(plugin, kFFGetParameterElementValue, &element, nullptr);
        std::string elementName;
        if (!failed(en) && !pluginText(en.PointerValue, &elementName))
          return tooLong(i, "option name", error);
        p.elementNames.push_back(elementName);
        // An option with no reported value takes its own index as its value; for example, the
        // third option becomes 2.0.
        p.elementValues.push_back(failed(ev) ? static_cast<float>(j) : floatFromBits(ev.UIntValue));
      }
    }
    params->push_back(std::move(p));
  }
  return true;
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
  // As in the integer overload, the pointer member is zeroed first so the float's bits sit alone
  // in the low half.
  record.value.PointerValue = nullptr;
  record.value.UIntValue = floatBits(value);
  return !failed(callPlugin(plugin, kFFSetParameter, &record, instance));
}

float getParam(const LoadedPlugin& plugin, void* instance, uint32_t index) {
  // The returned bits are read as a float directly; this wrapper has no failure result.
  return floatFromBits(callPlugin(plugin, kFFGetParameter, index, instance).UIntValue);
}

std::string paramDisplay(const LoadedPlugin& plugin, void* instance, uint32_t index) {
  FFMixed r = callPlugin(plugin, kFFGetParameterDisplay, index, instance);
  std::string text;
  // A failed call and an over-long text both give an empty string.
  if (failed(r) || !pluginText(r.PointerValue, &text)) return "";
  return text;
}

bool processFrame(const LoadedPlugin& plugin, void* instance, const FFGLTexture* input,
                  uint32_t hostFramebuffer) {
  // The process record takes an array of non-const texture pointers, so the one input is cast and
  // held in a local array that lives through the call.
  FFGLTexture* inputs[1] = {const_cast<FFGLTexture*>(input)};
  FFGLProcess record{};
  record.inputCount = 1;
  record.inputTextures = inputs;
  record.hostFramebuffer = hostFramebuffer;
  return !failed(callPlugin(plugin, kFFProcessOpenGL, &record, instance));
}

bool processFrameExact(const LoadedPlugin& plugin, void* instance, const FFGLTexture* input,
                       uint32_t hostFramebuffer, double seconds) {
  FFGLTexture* inputs[1] = {const_cast<FFGLTexture*>(input)};
  FFGLProcess record{};
  record.inputCount = 1;
  record.inputTextures = inputs;
  record.hostFramebuffer = hostFramebuffer;
  // The entry's result is compared with kFFFail directly instead of going through failed().
  return plugin.frameExactEntry(instance, &record, seconds) != kFFFail;
}

bool setBeat(const LoadedPlugin& plugin, void* instance, float bpm, float barPhase) {
  FFBeatInfo beat{bpm, barPhase};
  return !failed(callPlugin(plugin, kFFSetBeatInfo, &beat, instance));
}

bool resizeInstance(const LoadedPlugin& plugin, void* instance, const FFGLViewport& vp) {
  return !failed(callPlugin(plugin, kFFResize, &vp, instance));
}
