#pragma once
// Our own dispatch base for FFGL instances. CFFGLPluginManager keeps what the
// host may ask about parameters and inputs; CFFGLPlugin adds the virtual
// operations the function codes turn into, with the answers an effect without
// those features gives.
#include <string>
#include <vector>

#include "core/ffgl_abi.h"

struct ParamInfo {
  std::string name;
  uint32_t type = kFFTypeStandard;
  float defaultValue = 0.0f;
  std::vector<std::string> elementNames;  // Option parameters
  std::vector<float> elementValues;
  std::string group;
};

class CFFGLPluginManager {
 public:
  virtual ~CFFGLPluginManager() = default;

  int paramCount() const { return static_cast<int>(paramInfos.size()); }
  // Null past the table.
  const ParamInfo* paramInfo(uint32_t index) const {
    return index < paramInfos.size() ? &paramInfos[index] : nullptr;
  }
  uint32_t minInputs() const { return minInputCount; }
  uint32_t maxInputs() const { return maxInputCount; }

 protected:
  void setMinInputs(uint32_t n) { minInputCount = n; }
  void setMaxInputs(uint32_t n) { maxInputCount = n; }
  // Registers the next parameter; returns its index.
  int setParamInfo(const char* name, uint32_t type, float defaultValue);
  void setParamElements(int index, std::vector<std::string> names, std::vector<float> values);
  void setParamGroup(int index, const char* group);

 private:
  std::vector<ParamInfo> paramInfos;
  uint32_t minInputCount = 0;
  uint32_t maxInputCount = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  ~CFFGLPlugin() override = default;

  virtual FFResult initGL(const FFGLViewport* viewport) {
    currentViewport = *viewport;
    return kFFSuccess;
  }
  virtual FFResult deinitGL() { return kFFSuccess; }
  virtual const char* getParamDisplay(uint32_t index);
  virtual FFResult setParamValue(uint32_t, float) { return kFFFail; }
  virtual FFResult setParamText(uint32_t, const char*) { return kFFFail; }
  virtual float getParamValue(uint32_t) { return 0.0f; }
  virtual const char* getParamText(uint32_t) { return ""; }
  virtual FFResult processFrame(const FFGLProcess*) { return kFFFail; }
  // The frame-exact entry (core/frame_exact_entry.h): `seconds` is checked.
  virtual FFResult processFrameExact(const FFGLProcess*, double) { return kFFFail; }
  virtual FFResult setHostTime(double seconds) {
    hostTime = seconds;
    return kFFSuccess;
  }
  virtual void setBeatInfo(float bpm, float barPhase) {
    beat.bpm = bpm;
    beat.barPhase = barPhase;
  }
  virtual FFResult setHostInfo(const FFHostInfo*) { return kFFSuccess; }
  virtual FFResult setSampleRate(uint32_t) { return kFFSuccess; }
  virtual FFResult getInputStatus(uint32_t input) { return input == 0 ? 1u : kFFFail; }
  virtual FFResult connect() { return kFFSuccess; }
  virtual FFResult disconnect() { return kFFSuccess; }
  virtual FFResult resize(const FFGLViewport* viewport) {
    currentViewport = *viewport;
    return kFFSuccess;
  }

  const FFGLViewport& viewport() const { return currentViewport; }
  const FFBeatInfo& beatInfo() const { return beat; }

 protected:
  FFGLViewport currentViewport{0, 0, 0, 0};
  FFBeatInfo beat{120.0f, 0.0f};
  double hostTime = 0.0;

 private:
  char defaultDisplay[32] = {};
};

// Makes one new instance of the library's plugin class.
using PluginFactory = FFResult (*)(CFFGLPlugin** instance);

// What the library registers at load time.
struct PluginRegistration {
  FFPluginInfo info;
  FFPluginExtendedInfo extendedInfo;
  PluginFactory factory;
};
const PluginRegistration& pluginRegistration();

// The whole function-code dispatch; plugMain forwards to it.
FFMixed ffglDispatch(uint32_t code, FFMixed input, void* instance);
// The frame-exact entry forwards to this: a null instance or record, or a
// time that is not a finite number of seconds of 0 or more, fails.
FFResult ffglProcessFrameExact(void* instance, const FFGLProcess* record, double seconds);
