#pragma once
// A loaded, initialised FFGL 2.x effect plugin with its identity and
// parameter table: what every host of ours opens before it makes instances.
#include <string>
#include <vector>

#include "host/ffgl_host.h"

struct PluginSession {
  LoadedPlugin plugin;
  std::string name;
  std::string id;
  unsigned apiMajor = 0, apiMinor = 0;
  unsigned versionMajor = 0, versionMinor = 0;
  std::string description;
  std::vector<HostParam> params;
};

using PluginLogLine = void (*)(const char* line);

// False with a message when the file cannot be loaded, is not an FFGL
// plugin, is not a 2.x effect, or refuses to initialise. `logLine` (may be
// null) is installed before the first call, so no line of the plugin's is lost.
bool openPluginSession(PluginSession& session, const std::string& path, PluginLogLine logLine,
                       std::string* error);
void closePluginSession(PluginSession& session);
