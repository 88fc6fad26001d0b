/*
 * Fills the parameter table one entry per setParamInfo call, and formats a parameter's value as
 * display text.
 */
#include "shell/ffgl_plugin.h"

#include <cstdio>

int CFFGLPluginManager::setParamInfo(const char* name, uint32_t type, float defaultValue) {
  ParamInfo info;
  info.name = name ? name : "";
  info.type = type;
  info.defaultValue = defaultValue;
  paramInfos.push_back(std::move(info));
  // The index is the entry's position, so the first call returns 0; setParamElements and
  // setParamGroup expect an index returned here.
  return static_cast<int>(paramInfos.size()) - 1;
}

void CFFGLPluginManager::setParamElements(int index, std::vector<std::string> names,
                                          std::vector<float> values) {
  paramInfos[index].elementNames = std::move(names);
  paramInfos[index].elementValues = std::move(values);
}

void CFFGLPluginManager::setParamGroup(int index, const char* group) {
  paramInfos[index].group = group ? group : "";
}

const char* CFFGLPlugin::getParamDisplay(uint32_t index) {
  // Two decimals into a per-instance buffer, so each call overwrites the text the last one
  // returned; 0.5 shows as "0.50".
  std::snprintf(defaultDisplay, sizeof defaultDisplay, "%.2f", getParamValue(index));
  return defaultDisplay;
}
