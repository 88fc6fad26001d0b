// The plugin's dispatch under arbitrary code sequences. No GL context exists
// here: instances are the null one, one made without GL, and whatever code 18
// returns (it must refuse). Pointer-taking codes get real records built from
// the fuzz bytes, or now and then a null pointer.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"
#include "tests/reliability/fuzz_bytes.h"
#include "tests/reliability/fuzz_inputs.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

FFMixed pointerInput(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

FFMixed valueInput(uint32_t value) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = value;
  return m;
}

// Mostly inside the parameter table, sometimes anywhere.
uint32_t paramIndex(FuzzBytes& in) {
  const uint8_t b = in.byte();
  return b < 224 ? b % 12 : in.u32();
}

uint32_t pickCode(FuzzBytes& in) {
  const uint8_t b = in.byte();
  return b < 240 ? b % 56 : in.u32();
}

volatile size_t gSink = 0;

// Reads what a returned string points at, as a host would display it.
void touchString(const char* s) {
  if (s) gSink = gSink + std::strlen(s);
}

struct Instances {
  CFFGLPlugin* glLess = nullptr;  // made in-process, initGL never called
};

// Code 18 without a context gives null (checked below), so null stands for
// its instance too.
void* pickInstance(FuzzBytes& in, Instances& instances) {
  if (in.oneIn(2)) return nullptr;
  if (!instances.glLess) require(createFxPlugin(&instances.glLess) == kFFSuccess);
  return instances.glLess;
}

FFGLViewport viewport(FuzzBytes& in) {
  FFGLViewport v;
  v.x = in.u32();
  v.y = in.u32();
  v.width = in.oneIn(2) ? in.byte() : in.u32();
  v.height = in.oneIn(2) ? in.byte() : in.u32();
  return v;
}

void step(FuzzBytes& in, Instances& instances) {
  const uint32_t code = pickCode(in);
  void* instance = pickInstance(in, instances);
  const bool nullRecord = in.oneIn(16);

  switch (code) {
    case kFFGetInfo: {
      const auto* info = static_cast<const FFPluginInfo*>(
          ffglDispatch(code, valueInput(in.u32()), instance).PointerValue);
      require(info && info->pluginType == kFFPluginTypeEffect);
      return;
    }
    case kFFGetExtendedInfo: {
      const auto* info = static_cast<const FFPluginExtendedInfo*>(
          ffglDispatch(code, valueInput(in.u32()), instance).PointerValue);
      require(info != nullptr);
      touchString(info->description);
      touchString(info->about);
      return;
    }
    case kFFGetParameterName:
    case kFFGetParameterDisplay:
      touchString(static_cast<const char*>(
          ffglDispatch(code, valueInput(paramIndex(in)), instance).PointerValue));
      return;
    case kFFSetParameter: {
      FFSetParameter record{};
      record.index = paramIndex(in);
      const uint32_t type =
          ffglDispatch(kFFGetParameterType, valueInput(record.index), nullptr).UIntValue;
      const std::string text = in.text();
      if (type == kFFTypeText || type == kFFTypeFile) {
        record.value.PointerValue = in.oneIn(4) ? nullptr : const_cast<char*>(text.c_str());
      } else {
        record.value.PointerValue = nullptr;
        record.value.UIntValue = in.oneIn(2) ? floatBits(in.byte() / 200.0f) : in.u32();
      }
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &record), instance);
      return;
    }
    case kFFGetParameterElementName:
    case kFFGetParameterElementValue: {
      FFElementQuery query{paramIndex(in), in.oneIn(2) ? in.byte() % 10u : in.u32()};
      const FFMixed r = ffglDispatch(code, pointerInput(nullRecord ? nullptr : &query), instance);
      if (code == kFFGetParameterElementName) touchString(static_cast<const char*>(r.PointerValue));
      return;
    }
    case kFFGetRange: {
      FFRange range{paramIndex(in), in.f32(), in.f32()};
      const FFMixed r = ffglDispatch(code, pointerInput(nullRecord ? nullptr : &range), instance);
      if (r.UIntValue == kFFSuccess) require(range.min == 0.0f && range.max == 1.0f);
      return;
    }
    case kFFGetParameterGroup: {
      std::vector<char> buffer(in.byte());
      FFGroup group{paramIndex(in), buffer.empty() || in.oneIn(8) ? nullptr : buffer.data(), 0};
      group.maxToWrite = buffer.empty() ? in.byte() % 2 : in.byte() % (buffer.size() + 1);
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &group), instance);
      return;
    }
    case kFFProcessOpenGL: {
      const uint32_t count = in.byte() % 4;
      std::vector<FFGLTexture> textures(count);
      std::vector<FFGLTexture*> inputs(count);
      for (uint32_t i = 0; i < count; ++i) {
        textures[i] = FFGLTexture{in.u32(), in.u32(), in.u32(), in.u32(), in.u32()};
        inputs[i] = in.oneIn(8) ? nullptr : &textures[i];
      }
      FFGLProcess record{count, count && !in.oneIn(8) ? inputs.data() : nullptr, in.u32()};
      // Without GL nothing may be drawn.
      require(
          ffglDispatch(code, pointerInput(nullRecord ? nullptr : &record), instance).UIntValue ==
          kFFFail);
      return;
    }
    case kFFInstantiateGL: {
      const FFGLViewport v = viewport(in);
      const FFMixed r = ffglDispatch(code, pointerInput(nullRecord ? nullptr : &v), instance);
      require(r.UIntValue == kFFFail);
      return;
    }
    case kFFDeinstantiateGL:
      ffglDispatch(code, valueInput(in.u32()), instance);
      if (instance == instances.glLess) instances.glLess = nullptr;
      return;
    case kFFSetTime: {
      const double seconds = in.f64();
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &seconds), instance);
      return;
    }
    case kFFResize: {
      const FFGLViewport v = viewport(in);
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &v), instance);
      return;
    }
    case kFFSetBeatInfo: {
      const FFBeatInfo beat{in.f32(), in.f32()};
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &beat), instance);
      return;
    }
    case kFFSetHostInfo: {
      const std::string name = in.text(), version = in.text();
      const FFHostInfo info{in.oneIn(4) ? nullptr : name.c_str(),
                            in.oneIn(4) ? nullptr : version.c_str()};
      ffglDispatch(code, pointerInput(nullRecord ? nullptr : &info), instance);
      return;
    }
    default: {
      // Every other code takes an integer (or nothing).
      const uint32_t value = in.oneIn(2) ? in.byte() : in.u32();
      const FFMixed r = ffglDispatch(code, valueInput(value), instance);
      if (code == kFFGetParameter && instance) {
        float f = floatFromBits(r.UIntValue);
        require(f == f);  // never a NaN back to the host
      }
      return;
    }
  }
}

}  // namespace

void runPlugMainInput(const uint8_t* data, size_t size) {
  FuzzBytes in(data, size);
  Instances instances;
  for (int steps = 0; !in.empty() && steps < 256; ++steps) step(in, instances);

  // A host tears down what it made, then the library.
  if (instances.glLess) ffglDispatch(kFFDeinstantiateGL, valueInput(0), instances.glLess);
  ffglDispatch(kFFDeinitialise, valueInput(0), nullptr);
}
