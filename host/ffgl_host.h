#pragma once
// A host's view of an FFGL 2.x plugin file: load it, check its two exports,
// and call its function codes through typed wrappers. Only the binary
// interface is used, so any FFGL effect plugin can be driven; our own plugin
// also has the frame-exact entry (core/frame_exact_entry.h).
#include <string>
#include <vector>

#include "core/ffgl_abi.h"
#include "core/frame_exact_entry.h"
#include "host/dynamic_library.h"

struct HostParam {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;
  float defaultValue = 0.0f;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  std::string group;
  std::vector<std::string> elementNames;
  std::vector<float> elementValues;
};

struct LoadedPlugin {
  DynamicLibrary library;
  FFPlugMain plugMain = nullptr;
  FFSetLogCallback setLogCallback = nullptr;      // may be absent in other plugins
  FFProcessFrameExact frameExactEntry = nullptr;  // ours only
  std::string path;
};

// Loads the file and checks that it is an FFGL plugin (it exports plugMain).
// False with a message naming the file and the reason.
bool loadPlugin(LoadedPlugin& plugin, const std::string& path, std::string* error);
// Calls code 2 (deinitialise) and unloads.
void unloadPlugin(LoadedPlugin& plugin);

// The raw call.
FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, FFMixed input, void* instance);
FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, uint32_t value, void* instance);
FFMixed callPlugin(const LoadedPlugin& plugin, uint32_t code, const void* pointer, void* instance);
inline bool failed(FFMixed result) {
  return result.UIntValue == kFFFail;
}

// Typed wrappers.
bool pluginInitialise(const LoadedPlugin& plugin);                           // 34
const FFPluginInfo* pluginInfo(const LoadedPlugin& plugin);                  // 0
const FFPluginExtendedInfo* pluginExtendedInfo(const LoadedPlugin& plugin);  // 13
// The name as a string: the record's field need not be zero-terminated.
std::string pluginName(const FFPluginInfo& info);
// Counts and texts a plugin reports are taken up to these caps; beyond them
// the plugin is refused rather than followed (four billion parameters, a
// name without an end).
constexpr uint32_t kMaxPluginParams = 1024;
constexpr uint32_t kMaxPluginElements = 1024;
constexpr size_t kMaxPluginText = 4096;
// Codes 4, 5, 6, 15, 31, 35, 36, 41, 50. False with a message when a count or
// a text is beyond its cap.
bool pluginParams(const LoadedPlugin& plugin, std::vector<HostParam>* params, std::string* error);

// Instances. Null when instantiation fails.
void* instantiate(const LoadedPlugin& plugin, const FFGLViewport& viewport);             // 18
bool deinstantiate(const LoadedPlugin& plugin, void* instance);                          // 19
bool setParam(const LoadedPlugin& plugin, void* instance, uint32_t index, float value);  // 8
float getParam(const LoadedPlugin& plugin, void* instance, uint32_t index);              // 9
std::string paramDisplay(const LoadedPlugin& plugin, void* instance, uint32_t index);    // 7
bool processFrame(const LoadedPlugin& plugin, void* instance, const FFGLTexture* input,
                  uint32_t hostFramebuffer);                                              // 17
bool setBeat(const LoadedPlugin& plugin, void* instance, float bpm, float barPhase);      // 38
bool resizeInstance(const LoadedPlugin& plugin, void* instance, const FFGLViewport& vp);  // 23

// A frame through the frame-exact entry, which the plugin must have;
// `seconds` is the frame's time, 0 or more.
bool processFrameExact(const LoadedPlugin& plugin, void* instance, const FFGLTexture* input,
                       uint32_t hostFramebuffer, double seconds);
