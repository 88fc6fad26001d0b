#pragma once
// The binary interface between an FFGL 2.x host and an effect plugin, written
// from the published facts of the standard: the value that travels through
// plugMain, the function codes, and the records hosts and plugins exchange.
// Shared by the plugin and by our own host code.
#include <cstdint>

// 8 bytes on 64-bit targets: an integer, a float's bits in the low half, or a pointer.
union FFMixed {
  uint32_t UIntValue;
  void* PointerValue;
};

using FFResult = uint32_t;
constexpr FFResult kFFSuccess = 0;
constexpr FFResult kFFFail = 0xFFFFFFFFu;

enum FFCode : uint32_t {
  kFFGetInfo = 0,
  kFFDeinitialise = 2,
  kFFGetNumParameters = 4,
  kFFGetParameterName = 5,
  kFFGetParameterDefault = 6,
  kFFGetParameterDisplay = 7,
  kFFSetParameter = 8,
  kFFGetParameter = 9,
  kFFGetPluginCaps = 10,
  kFFGetExtendedInfo = 13,
  kFFGetParameterType = 15,
  kFFGetInputStatus = 16,
  kFFProcessOpenGL = 17,
  kFFInstantiateGL = 18,
  kFFDeinstantiateGL = 19,
  kFFSetTime = 20,
  kFFConnect = 21,
  kFFDisconnect = 22,
  kFFResize = 23,
  kFFGetNumParameterElements = 31,
  kFFGetParameterUsage = 32,
  kFFGetPluginShortName = 33,
  kFFInitialise = 34,
  kFFGetParameterElementName = 35,
  kFFGetParameterElementValue = 36,
  kFFSetBeatInfo = 38,
  kFFSetHostInfo = 39,
  kFFSetSampleRate = 40,
  kFFGetRange = 41,
  kFFGetThumbnail = 42,
  kFFGetParameterVisibility = 45,
  kFFGetParameterGroup = 50,
};

// Capability codes asked through kFFGetPluginCaps.
enum FFCapability : uint32_t {
  kFFCapSetTime = 5,
  kFFCapMinimumInputFrames = 10,
  kFFCapMaximumInputFrames = 11,
  kFFCapTopLeftTextureOrientation = 16,
};

// Parameter types as the host sees them.
enum FFParamType : uint32_t {
  kFFTypeBoolean = 0,
  kFFTypeEvent = 1,
  kFFTypeText = 100,
  kFFTypeFile = 104,
  kFFTypeStandard = 10,
  kFFTypeOption = 11,
};

constexpr uint32_t kFFPluginTypeEffect = 0;

struct FFGLViewport {
  uint32_t x, y, width, height;
};

struct FFGLTexture {
  uint32_t width, height;
  uint32_t hardwareWidth, hardwareHeight;
  uint32_t handle;  // GL texture name
};

struct FFGLProcess {
  uint32_t inputCount;
  FFGLTexture** inputTextures;
  uint32_t hostFramebuffer;
};

struct FFSetParameter {
  uint32_t index;
  FFMixed value;
};

struct FFElementQuery {
  uint32_t parameterIndex;
  uint32_t elementIndex;
};

struct FFBeatInfo {
  float bpm;
  float barPhase;
};

struct FFHostInfo {
  const char* name;
  const char* version;
};

struct FFRange {
  uint32_t parameterIndex;
  float min;
  float max;
};

struct FFGroup {
  uint32_t parameterIndex;
  char* buffer;
  uint32_t maxToWrite;
};

struct FFPluginInfo {
  uint32_t apiMajor;
  uint32_t apiMinor;
  char pluginId[4];
  char pluginName[16];
  uint32_t pluginType;
};

struct FFPluginExtendedInfo {
  uint32_t pluginMajorVersion;
  uint32_t pluginMinorVersion;
  const char* description;
  const char* about;
  uint32_t extendedDataSize;
  void* extendedData;
};

static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed holds a pointer");
static_assert(sizeof(FFGLTexture) == 20, "texture record layout");
static_assert(sizeof(FFGLViewport) == 16, "viewport record layout");
static_assert(sizeof(FFPluginInfo) == 32, "information record layout");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(FFGLProcess) == 24, "process record layout");
static_assert(sizeof(FFSetParameter) == 16, "set-parameter record layout");
static_assert(sizeof(FFGroup) == 24, "group record layout");
static_assert(sizeof(FFPluginExtendedInfo) == 40, "extended information layout");
#endif
static_assert(sizeof(FFRange) == 12, "range record layout");

// The plugin's entry point as a host calls it.
using FFPlugMain = FFMixed (*)(uint32_t code, FFMixed input, void* instance);
using FFSetLogCallback = void (*)(void (*callback)(const char* line));

inline uint32_t floatBits(float f) {
  uint32_t u;
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
}
inline float floatFromBits(uint32_t u) {
  float f;
  __builtin_memcpy(&f, &u, sizeof f);
  return f;
}
