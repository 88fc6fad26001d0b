// The plugin file loaded exactly as a host loads it: records byte by byte,
// the parameter table, clamping, display texts and hostile inputs.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "host/ffgl_host.h"
#include "tests/support/plugin_file.h"

namespace {

// The query instance answers parameter codes; instance codes need an
// instance, which without a GL context only a failed code 18 could make.
using PluginBoundary = testsupport::PluginFileTest<::testing::Test>;

#ifdef _WIN32
// FFGL's two entry points and the frame-exact one. The mapped DLL's export
// directory: every exported function, named or not.
TEST_F(PluginBoundary, ExportsExactlyItsThreeEntryPoints) {
  const auto* base = static_cast<const unsigned char*>(plugin.library.handle);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> names;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
  EXPECT_EQ(exports->NumberOfFunctions, 3u);
  EXPECT_EQ(names, (std::set<std::string>{"plugMain", "SetLogCallback", kFrameExactEntryName}));
}
#else
TEST_F(PluginBoundary, ExportsExactlyItsThreeEntryPoints) {
  std::string command = std::string("nm -D --defined-only '") + testsupport::pluginPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"plugMain", "SetLogCallback", kFrameExactEntryName}));
}
#endif

TEST_F(PluginBoundary, InformationRecordByteByByte) {
  const FFPluginInfo* info = pluginInfo(plugin);
  ASSERT_NE(info, nullptr);
  unsigned char expected[32] = {2, 0, 0, 0, 1, 0, 0, 0, 'V', 'y', '0', '5'};
  std::memcpy(expected + 12, "Vyr FX Threshold", 16);  // fills the field, no terminator
  EXPECT_EQ(std::memcmp(info, expected, 32), 0);
}

TEST_F(PluginBoundary, ExtendedInformationRecord) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pluginExtendedInfo(plugin));
  ASSERT_NE(bytes, nullptr);
  uint32_t major, minor, dataSize;
  const char *description, *about;
  void* data;
  std::memcpy(&major, bytes + 0, 4);
  std::memcpy(&minor, bytes + 4, 4);
  std::memcpy(&description, bytes + 8, 8);
  std::memcpy(&about, bytes + 16, 8);
  std::memcpy(&dataSize, bytes + 24, 4);
  std::memcpy(&data, bytes + 32, 8);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(dataSize, 0u);
  EXPECT_EQ(data, nullptr);
  const std::string prefix =
      "Hard black/white person with photocopy grain on a red / black background (";
  EXPECT_EQ(std::string(description).rfind(prefix, 0), 0u) << description;
  EXPECT_EQ(std::string(description).back(), ')');
  EXPECT_NE(std::string(about).find("Vyr FX"), std::string::npos);
}

TEST_F(PluginBoundary, ParameterTableAsAHostSeesIt) {
  struct Expected {
    const char* name;
    uint32_t type;
    float defaultValue;
    const char* group;
    std::vector<std::string> elements;
  };
  const Expected table[] = {
      {"Threshold", kFFTypeStandard, 0.5f, "Look", {}},
      {"BG Threshold", kFFTypeStandard, 0.38f, "Look", {}},
      {"Grain", kFFTypeStandard, 0.55f, "Look", {}},
      {"BG Color",
       kFFTypeOption,
       0.0f,
       "Look",
       {"Red", "Blue", "Green", "Yellow", "Magenta", "Orange", "White"}},
      {"Background", kFFTypeOption, 0.0f, "Look", {"Colour", "Transparent"}},
      {"Scanlines", kFFTypeStandard, 0.5f, "Look", {}},
      {"Mix", kFFTypeStandard, 1.0f, "Mix", {}},
      {"Person",
       kFFTypeOption,
       0.0f,
       "Person",
       {"Auto", "AI Person", "Input Alpha", "Whole Frame"}},
      {"Edge Soft", kFFTypeStandard, 0.25f, "Person", {}},
  };
  std::vector<HostParam> params;
  ASSERT_TRUE(pluginParams(plugin, &params, nullptr));
  ASSERT_EQ(params.size(), 9u);
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(params[i].name, table[i].name);
    EXPECT_EQ(params[i].type, table[i].type);
    EXPECT_EQ(params[i].defaultValue, table[i].defaultValue);
    EXPECT_EQ(params[i].group, table[i].group);
    EXPECT_EQ(params[i].rangeMin, 0.0f);
    EXPECT_EQ(params[i].rangeMax, 1.0f);
    EXPECT_EQ(params[i].elementNames, table[i].elements);
    for (size_t j = 0; j < params[i].elementValues.size(); ++j)
      EXPECT_EQ(params[i].elementValues[j], static_cast<float>(j));
  }
}

TEST_F(PluginBoundary, GroupCopiesAtMostMaxToWriteBytesWithoutTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  FFGroup query{7, buffer, 3};
  EXPECT_FALSE(failed(callPlugin(plugin, kFFGetParameterGroup, &query, nullptr)));
  EXPECT_EQ(std::string(buffer, 8), "Per#####");
  FFGroup none{7, buffer, 0};
  EXPECT_TRUE(failed(callPlugin(plugin, kFFGetParameterGroup, &none, nullptr)));
  FFGroup nullBuffer{7, nullptr, 8};
  EXPECT_TRUE(failed(callPlugin(plugin, kFFGetParameterGroup, &nullBuffer, nullptr)));
}

TEST_F(PluginBoundary, CapabilitiesAndInputStatus) {
  const std::pair<uint32_t, uint32_t> caps[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {99, 0}};
  for (auto [cap, answer] : caps)
    EXPECT_EQ(callPlugin(plugin, kFFGetPluginCaps, cap, nullptr).UIntValue, answer) << cap;
}

TEST_F(PluginBoundary, NullAndOutOfTableInputsFailWithoutHarm) {
  // Parameter queries past the table.
  EXPECT_EQ(callPlugin(plugin, kFFGetParameterName, 9u, nullptr).PointerValue, nullptr);
  for (uint32_t code : {kFFGetParameterDefault, kFFGetParameterType, kFFGetNumParameterElements})
    EXPECT_TRUE(failed(callPlugin(plugin, code, 9u, nullptr))) << code;
  FFElementQuery pastElements{3, 7};
  EXPECT_EQ(callPlugin(plugin, kFFGetParameterElementName, &pastElements, nullptr).PointerValue,
            nullptr);
  EXPECT_TRUE(failed(callPlugin(plugin, kFFGetParameterElementValue, &pastElements, nullptr)));
  FFRange pastRange{9, -5.0f, -5.0f};
  EXPECT_TRUE(failed(callPlugin(plugin, kFFGetRange, &pastRange, nullptr)));
  EXPECT_EQ(pastRange.min, -5.0f) << "nothing written on failure";

  // Null records.
  for (uint32_t code : {kFFGetParameterElementName, kFFGetParameterElementValue, kFFGetRange,
                        kFFGetParameterGroup, kFFInstantiateGL}) {
    FFMixed r = callPlugin(plugin, code, static_cast<const void*>(nullptr), nullptr);
    EXPECT_TRUE(r.PointerValue == nullptr || failed(r)) << code;
  }

  // Instance codes with a null instance.
  for (uint32_t code : {kFFSetParameter, kFFGetParameter, kFFGetInputStatus, kFFProcessOpenGL,
                        kFFDeinstantiateGL, kFFSetTime, kFFConnect, kFFDisconnect, kFFResize,
                        kFFSetBeatInfo, kFFSetHostInfo, kFFSetSampleRate})
    EXPECT_TRUE(failed(callPlugin(plugin, code, 0u, nullptr))) << code;
  EXPECT_EQ(callPlugin(plugin, kFFGetParameterDisplay, 0u, nullptr).PointerValue, nullptr);

  // Codes outside the effect's list.
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 49u, 52u, 1000u, 0xFFFFFFFFu})
    EXPECT_TRUE(failed(callPlugin(plugin, code, 0u, nullptr))) << code;
  EXPECT_EQ(callPlugin(plugin, kFFGetParameterVisibility, 0u, nullptr).UIntValue, 1u);
  EXPECT_TRUE(failed(callPlugin(plugin, kFFGetThumbnail, 0u, nullptr)));
}

TEST_F(PluginBoundary, DeinitialiseDropsTheQueryInstanceAndAQueryRemakesIt) {
  EXPECT_FALSE(failed(callPlugin(plugin, kFFDeinitialise, 0u, nullptr)));
  EXPECT_EQ(callPlugin(plugin, kFFGetNumParameters, 0u, nullptr).UIntValue, 9u);
  EXPECT_STREQ(
      static_cast<const char*>(callPlugin(plugin, kFFGetParameterName, 6u, nullptr).PointerValue),
      "Mix");
}

TEST_F(PluginBoundary, InstantiationWithoutAGLContextFailsCleanly) {
  FFGLViewport viewport{0, 0, 64, 36};
  FFMixed r = callPlugin(plugin, kFFInstantiateGL, &viewport, nullptr);
  EXPECT_EQ(r.UIntValue, kFFFail);
}

}  // namespace
