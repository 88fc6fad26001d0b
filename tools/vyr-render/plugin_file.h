#pragma once
// The plugin vyr-render runs: found beside the executable unless --plugin
// names one, opened with its log lines relayed to stderr under its name.
#include <string>

#include "host/plugin_session.h"

// The plugin that ships beside the executable (bin/../plugins/).
std::string defaultPluginPath();

// openPluginSession with messages that tell a user of this tool what to do.
bool openPluginFile(PluginSession& session, const std::string& path, std::string* error);
