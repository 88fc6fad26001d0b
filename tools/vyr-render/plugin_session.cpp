/*
 * Opens an FFGL plugin file and fills a PluginSession in a fixed order: load it, hook its log,
 * read the information record, require API major 2 and the effect type, initialise it, then read
 * the optional extended info and the parameter table. Every failure after loading calls
 * closePluginSession, which unloads the library and resets the session, so a failed open leaves a
 * default session.
 */
#include "tools/vyr-render/plugin_session.h"

#include <sys/stat.h>

#include <cstdio>

#include "tools/vyr-render/system_posix.h"

namespace {

// The callback carries no user pointer, so the prefix is process-wide; one
// plugin is loaded at a time.
std::string gLogPrefix;

void relayPluginLog(const char* line) {
  std::fprintf(stderr, "%s: %s\n", gLogPrefix.c_str(), line ? line : "");
}

std::string fileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string defaultPluginPath() {
  return executableDirectory() + "/../plugins/VyrFXThreshold.so";
}

bool openPluginSession(PluginSession& session, const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "no plugin file '" + path +
             "'; build the plugin (cmake --build build) or pass --plugin FILE";
    return false;
  }
  if (!loadPlugin(session.plugin, path, error)) {
    // A load message that does not already say so gets a hint to pass an FFGL 2.x effect.
    if (error->find("not an FFGL plugin") == std::string::npos)
      *error += " (it is not an FFGL plugin; pass --plugin with an FFGL 2.x effect library)";
    return false;
  }
  // Set before any further plugin call, so lines logged while probing carry the file name; it
  // switches to the plugin's name once that is known.
  gLogPrefix = fileName(path);
  if (session.plugin.setLogCallback) session.plugin.setLogCallback(relayPluginLog);

  const FFPluginInfo* info = pluginInfo(session.plugin);
  if (!info) {
    *error = "'" + path + "' is not an FFGL plugin: it gives no information record (code 0)";
    closePluginSession(session);
    return false;
  }
  session.name = pluginName(*info);
  // Copies the id field at its full fixed size, embedded NULs included.
  session.id.assign(info->pluginId, sizeof info->pluginId);
  session.apiMajor = info->apiMajor;
  session.apiMinor = info->apiMinor;
  if (!session.name.empty()) gLogPrefix = session.name;
  if (info->apiMajor != 2) {
    *error = "'" + path + "' is an FFGL " + std::to_string(info->apiMajor) + "." +
             std::to_string(info->apiMinor) + " plugin; vyr-render drives FFGL 2.x plugins";
    closePluginSession(session);
    return false;
  }
  if (info->pluginType != kFFPluginTypeEffect) {
    *error = "'" + path + "' is not an effect plugin (type " + std::to_string(info->pluginType) +
             "); vyr-render renders effects";
    closePluginSession(session);
    return false;
  }
  if (!pluginInitialise(session.plugin)) {
    *error = "'" + path + "' failed to initialise (code 34)";
    closePluginSession(session);
    return false;
  }
  if (const FFPluginExtendedInfo* extended = pluginExtendedInfo(session.plugin)) {
    session.versionMajor = extended->pluginMajorVersion;
    session.versionMinor = extended->pluginMinorVersion;
    if (extended->description) session.description = extended->description;
  }
  session.params = pluginParams(session.plugin);
  return true;
}

void closePluginSession(PluginSession& session) {
  // plugMain marks a loaded library, so closing a session that was never loaded, or was already
  // closed, only resets it.
  if (session.plugin.plugMain) unloadPlugin(session.plugin);
  session = PluginSession();
}
