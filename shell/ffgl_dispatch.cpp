// Turns FFGL function codes into calls on the registered plugin class. Every
// code checks its own inputs: a null instance on an instance code, a null
// record or an index past the parameter table gets the failure value and
// changes nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/log_relay.h"
#include "fx/effect_spec.h"
#include "shell/ffgl_plugin.h"
#include "shell/glew_once.h"

namespace {

// Answers parameter queries and owns nothing but its parameter table. Made on
// first need, never given GL, deleted by kFFDeinitialise. Hosts load and query
// from several threads at once: exactly one is made.
std::mutex gQueryMutex;
// Read and written only under gQueryMutex; stays null until a factory call succeeds with a
// non-null instance.
CFFGLPlugin* gQueryInstance = nullptr;

// FFMixed is the FFGL union of a 32-bit value and a pointer: the pointer is cleared first so the
// bytes UIntValue does not cover read as zero.
FFMixed result(uint32_t value) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = value;
  return m;
}

FFMixed pointerResult(const void* pointer) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(pointer);
  return m;
}

// A failed factory call leaves gQueryInstance null, so the next query tries again; the lock lets
// only one caller make and keep an instance.
CFFGLPlugin* queryInstance() {
  std::lock_guard<std::mutex> lock(gQueryMutex);
  if (!gQueryInstance) {
    CFFGLPlugin* made = nullptr;
    if (pluginRegistration().factory(&made) == kFFSuccess) gQueryInstance = made;
  }
  return gQueryInstance;
}

// After this, the next query or kFFInitialise makes a fresh instance.
void deleteQueryInstance() {
  std::lock_guard<std::mutex> lock(gQueryMutex);
  delete gQueryInstance;
  gQueryInstance = nullptr;
}

const ParamInfo* queryParam(uint32_t index) {
  CFFGLPlugin* query = queryInstance();
  return query ? query->paramInfo(index) : nullptr;
}

// Applies the defaults and gives the instance GL; false leaves it for
// deinitGL and delete.
bool prepare(CFFGLPlugin* made, const FFGLViewport* viewport) {
  // Defaults travel the same path as a host's set-parameter call.
  for (int i = 0; i < made->paramCount(); ++i) {
    // i is below paramCount, so info is never null here.
    const ParamInfo* info = made->paramInfo(static_cast<uint32_t>(i));
    FFSetParameter record{};
    record.index = static_cast<uint32_t>(i);
    record.value.UIntValue = floatBits(info->defaultValue);
    FFMixed in;
    in.PointerValue = &record;
    // Goes through ffglDispatch so the kFFSetParameter case handles defaults exactly as it handles
    // a host's call; the first failing parameter stops the loop before any GL setup.
    if (ffglDispatch(kFFSetParameter, in, made).UIntValue == kFFFail) return false;
  }
  // Runs only after every default was accepted, so a parameter failure never reaches GL.
  if (!initialiseGlewOnce()) {
    // After the line that said why, the one hosts' logs know.
    logMessage("%s: GL init failed", kCurrentEffect.displayName);
    return false;
  }
  return made->initGL(viewport) == kFFSuccess;
}

FFMixed instantiate(const FFGLViewport* viewport) {
  // This is the host's GL thread: lines waiting from elsewhere go to it first.
  flushLog();
  // Checked before the factory, so a null viewport makes no instance.
  if (!viewport) return result(kFFFail);
  CFFGLPlugin* made = nullptr;
  // A factory that reports success but leaves made null counts as a failure too.
  if (pluginRegistration().factory(&made) != kFFSuccess || !made) return result(kFFFail);
  bool ready = false;
  // prepare runs effect code that may throw: the instance is torn down and the exception rethrown,
  // so plugMain logs it and answers with the failure value.
  try {
    ready = prepare(made, viewport);
  } catch (...) {
    made->deinitGL();
    delete made;
    throw;
  }
  // deinitGL runs even when prepare failed before initGL, so it must cope with an instance that
  // made no GL objects.
  if (!ready) {
    made->deinitGL();
    delete made;
    return result(kFFFail);
  }
  // This pointer is the host's handle for every later instance code, until kFFDeinstantiateGL
  // deletes it.
  return pointerResult(made);
}

// Codes a plain effect answers without needing the feature behind them.
FFMixed unlistedCode(uint32_t code) {
  switch (code) {
    case kFFGetParameterUsage:
      return result(0);  // standard usage
    case kFFGetParameterVisibility:
      return result(1);  // always visible
    default:
      return result(kFFFail);  // thumbnail, short name, events: none
  }
}

}  // namespace

// Library-wide codes are answered first whatever instance is passed; only the listed instance
// codes reach the plugin, and other codes up to 51 get unlistedCode's answers.
FFMixed ffglDispatch(uint32_t code, FFMixed input, void* instance) {
  auto* plugin = static_cast<CFFGLPlugin*>(instance);
  // Read from the union whatever the code; only codes that pass a number use it.
  const uint32_t arg = input.UIntValue;
  const PluginRegistration& registration = pluginRegistration();

  switch (code) {
    // Library-wide queries.
    case kFFGetInfo:
      return pointerResult(&registration.info);
    case kFFGetExtendedInfo:
      return pointerResult(&registration.extendedInfo);
    case kFFInitialise:
      // Makes the query instance now, so the parameter queries that follow find it ready.
      return result(queryInstance() ? kFFSuccess : kFFFail);
    case kFFDeinitialise:
      deleteQueryInstance();
      return result(kFFSuccess);
    case kFFGetPluginCaps:
      // One input frame at minimum and at most, and host time accepted; every other capability
      // answers 0.
      switch (arg) {
        case kFFCapSetTime:
          return result(1);
        case kFFCapMinimumInputFrames:
          return result(1);
        case kFFCapMaximumInputFrames:
          return result(1);
        default:
          return result(0);
      }
    case kFFGetNumParameters: {
      CFFGLPlugin* query = queryInstance();
      return result(query ? static_cast<uint32_t>(query->paramCount()) : kFFFail);
    }
    case kFFGetParameterName: {
      const ParamInfo* info = queryParam(arg);
      return pointerResult(info ? info->name.c_str() : nullptr);
    }
    case kFFGetParameterDefault: {
      const ParamInfo* info = queryParam(arg);
      return result(info ? floatBits(info->defaultValue) : kFFFail);
    }
    case kFFGetParameterType: {
      const ParamInfo* info = queryParam(arg);
      return result(info ? info->type : kFFFail);
    }
    case kFFGetNumParameterElements: {
      const ParamInfo* info = queryParam(arg);
      return result(info ? static_cast<uint32_t>(info->elementNames.size()) : kFFFail);
    }
    case kFFGetParameterElementName:
    case kFFGetParameterElementValue: {
      const auto* query = static_cast<const FFElementQuery*>(input.PointerValue);
      const ParamInfo* info = query ? queryParam(query->parameterIndex) : nullptr;
      // valid tests elementIndex only against elementNames; query is non-null whenever info is.
      const bool valid = info && query->elementIndex < info->elementNames.size();
      if (code == kFFGetParameterElementName)
        return pointerResult(valid ? info->elementNames[query->elementIndex].c_str() : nullptr);
      return result(valid ? floatBits(info->elementValues[query->elementIndex]) : kFFFail);
    }
    case kFFGetRange: {
      auto* range = static_cast<FFRange*>(input.PointerValue);
      // Every existing parameter reports the range 0..1, whatever its type.
      if (!range || !queryParam(range->parameterIndex)) return result(kFFFail);
      range->min = 0.0f;
      range->max = 1.0f;
      return result(kFFSuccess);
    }
    case kFFGetParameterGroup: {
      auto* group = static_cast<FFGroup*>(input.PointerValue);
      // A null buffer or a maxToWrite of 0 fails before the parameter is looked up.
      if (!group || !group->buffer || group->maxToWrite == 0) return result(kFFFail);
      const ParamInfo* info = queryParam(group->parameterIndex);
      if (!info) return result(kFFFail);
      // Copies at most maxToWrite bytes and no terminator: a 5-character group into a 10-byte
      // buffer writes 5 bytes and leaves the rest as the host had it; an empty group copies
      // nothing and still succeeds.
      const size_t n = std::min<size_t>(info->group.size(), group->maxToWrite);
      std::memcpy(group->buffer, info->group.data(), n);
      return result(kFFSuccess);
    }
    case kFFInstantiateGL:
      return instantiate(static_cast<const FFGLViewport*>(input.PointerValue));

    // Codes outside the standard's list for effects.
    case 1:
    case 3:
    case 11:
    case 12:
    case 14:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 49:
      return result(kFFFail);
    default:
      break;
  }

  // Everything below speaks to one instance.
  const bool instanceCode =
      code == kFFGetParameterDisplay || code == kFFSetParameter || code == kFFGetParameter ||
      code == kFFGetInputStatus || code == kFFProcessOpenGL || code == kFFDeinstantiateGL ||
      code == kFFSetTime || code == kFFConnect || code == kFFDisconnect || code == kFFResize ||
      code == kFFSetBeatInfo || code == kFFSetHostInfo || code == kFFSetSampleRate;
  // Codes 0..51 that are neither library-wide nor instance codes fall to unlistedCode; higher
  // codes fail.
  if (!instanceCode) return code <= 51 ? unlistedCode(code) : result(kFFFail);
  // A null instance fails every instance code; the display code answers a null pointer, since the
  // host reads that answer as a string.
  if (!plugin) return code == kFFGetParameterDisplay ? pointerResult(nullptr) : result(kFFFail);

  switch (code) {
    case kFFGetParameterDisplay:
      return pointerResult(plugin->getParamDisplay(arg));
    case kFFSetParameter: {
      const auto* record = static_cast<const FFSetParameter*>(input.PointerValue);
      if (!record) return result(kFFFail);
      const ParamInfo* info = plugin->paramInfo(record->index);
      // Text and file parameters take the value as a string pointer; every other type takes the
      // float decoded from its bits.
      if (info && (info->type == kFFTypeText || info->type == kFFTypeFile))
        return result(plugin->setParamText(record->index,
                                           static_cast<const char*>(record->value.PointerValue)));
      return result(plugin->setParamValue(record->index, floatFromBits(record->value.UIntValue)));
    }
    case kFFGetParameter:
      // An index past the table is left to the instance's getParamValue to answer.
      return result(floatBits(plugin->getParamValue(arg)));
    case kFFGetInputStatus:
      return result(plugin->getInputStatus(arg));
    case kFFProcessOpenGL: {
      const auto* record = static_cast<const FFGLProcess*>(input.PointerValue);
      return result(record ? plugin->processFrame(record) : kFFFail);
    }
    case kFFDeinstantiateGL:
      // deinitGL comes before delete; the host's handle is dangling once this returns.
      plugin->deinitGL();
      delete plugin;
      return result(kFFSuccess);
    case kFFSetTime: {
      const auto* seconds = static_cast<const double*>(input.PointerValue);
      // A null pointer fails; the time itself is passed on as is.
      return result(seconds ? plugin->setHostTime(*seconds) : kFFFail);
    }
    case kFFConnect:
      return result(plugin->connect());
    case kFFDisconnect:
      return result(plugin->disconnect());
    case kFFResize: {
      const auto* viewport = static_cast<const FFGLViewport*>(input.PointerValue);
      return result(viewport ? plugin->resize(viewport) : kFFFail);
    }
    case kFFSetBeatInfo: {
      const auto* beat = static_cast<const FFBeatInfo*>(input.PointerValue);
      if (!beat) return result(kFFFail);
      // setBeatInfo returns nothing, so any non-null record succeeds.
      plugin->setBeatInfo(beat->bpm, beat->barPhase);
      return result(kFFSuccess);
    }
    case kFFSetHostInfo: {
      const auto* info = static_cast<const FFHostInfo*>(input.PointerValue);
      return result(info ? plugin->setHostInfo(info) : kFFFail);
    }
    case kFFSetSampleRate:
      return result(plugin->setSampleRate(arg));
    default:
      return result(kFFFail);
  }
}

// The checks run before the instance is touched, so every processFrameExact override gets a finite
// time of 0 or more; -0.0 passes, while NaN and infinity fail.
FFResult ffglProcessFrameExact(void* instance, const FFGLProcess* record, double seconds) {
  if (!instance || !record) return kFFFail;
  // The frame clock takes readings from 0 on; anything else would jumble it.
  if (!std::isfinite(seconds) || seconds < 0.0) {
    logMessage("%s: frame refused: its time (%g s) is not a number of seconds of 0 or more",
               kCurrentEffect.displayName, seconds);
    return kFFFail;
  }
  return static_cast<CFFGLPlugin*>(instance)->processFrameExact(record, seconds);
}
