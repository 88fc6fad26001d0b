// Fills the FFGL information records from the library's one effect when the
// library is loaded.
#include "fx/effect_spec.h"
#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"

namespace {

const char kAbout[] = "Vyr FX (https://vyrfx.com)";

// Copies at most n characters, stopping after a copied zero: a name of
// exactly n characters fills its field with no terminator.
void copyField(char* field, const char* text, int n) {
  for (int i = 0; i < n; ++i) {
    field[i] = text[i];
    if (text[i] == '\0') break;
  }
}

PluginRegistration makeRegistration() {
  PluginRegistration r{};
  r.info.apiMajor = 2;
  r.info.apiMinor = 1;
  copyField(r.info.pluginId, kCurrentEffect.pluginId, 4);
  copyField(r.info.pluginName, kCurrentEffect.displayName, 16);
  r.info.pluginType = kFFPluginTypeEffect;
  r.extendedInfo.pluginMajorVersion = 1;
  r.extendedInfo.pluginMinorVersion = 0;
  r.extendedInfo.description = kCurrentEffect.description;
  r.extendedInfo.about = kAbout;
  r.extendedInfo.extendedDataSize = 0;
  r.extendedInfo.extendedData = nullptr;
  r.factory = createFxPlugin;
  return r;
}

const PluginRegistration gRegistration = makeRegistration();

}  // namespace

const PluginRegistration& pluginRegistration() {
  return gRegistration;
}
