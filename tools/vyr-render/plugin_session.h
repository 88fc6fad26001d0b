#pragma once
// A loaded, initialised FFGL 2.x effect plugin with its identity and
// parameter table, and its log lines relayed to stderr under its name.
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

// The plugin that ships beside the executable (bin/../plugins/).
std::string defaultPluginPath();

// False with a message when the file cannot be loaded, is not an FFGL
// plugin, is not a 2.x effect, or refuses to initialise.
bool openPluginSession(PluginSession& session, const std::string& path, std::string* error);
void closePluginSession(PluginSession& session);
