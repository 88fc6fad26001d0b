/*
 * Opens a plugin file as an FFGL 2.x effect and gathers what hosts need before they make
 * instances. The steps run in order: load, install the log callback, read and check the
 * information record, initialise, then read the extended information and the parameter table. Each
 * refusal after the load closes the session again, so a false return leaves a default record.
 */
#include "host/plugin_session.h"

#include <cstring>

bool openPluginSession(PluginSession& session, const std::string& path, PluginLogLine logLine,
                       std::string* error) {
  if (!loadPlugin(session.plugin, path, error)) return false;
  // Installed straight after loading, before any plugMain call, so lines the plugin logs while
  // answering the queries below reach the caller.
  if (logLine && session.plugin.setLogCallback) session.plugin.setLogCallback(logLine);

  const FFPluginInfo* info = pluginInfo(session.plugin);
  if (!info) {
    *error = "'" + path + "' is not an FFGL plugin: it gives no information record (code 0)";
    closePluginSession(session);
    return false;
  }
  session.name = pluginName(*info);
  // The identifier is copied at the field's full fixed size, zero bytes included, not as a
  // terminated string.
  session.id.assign(info->pluginId, sizeof info->pluginId);
  session.apiMajor = info->apiMajor;
  session.apiMinor = info->apiMinor;
  if (info->apiMajor != 2) {
    *error = "'" + path + "' is an FFGL " + std::to_string(info->apiMajor) + "." +
             std::to_string(info->apiMinor) + " plugin; only FFGL 2.x plugins are driven";
    closePluginSession(session);
    return false;
  }
  if (info->pluginType != kFFPluginTypeEffect) {
    *error = "'" + path + "' is not an effect plugin (type " + std::to_string(info->pluginType) +
             "); only effects are driven";
    closePluginSession(session);
    return false;
  }
  // Initialise runs only after the version and type checks pass, so a refused plugin is never
  // initialised.
  if (!pluginInitialise(session.plugin)) {
    *error = "'" + path + "' failed to initialise (code 34)";
    closePluginSession(session);
    return false;
  }
  // The extended record is optional; without it the version numbers stay zero and the description
  // stays empty.
  if (const FFPluginExtendedInfo* extended = pluginExtendedInfo(session.plugin)) {
    session.versionMajor = extended->pluginMajorVersion;
    session.versionMinor = extended->pluginMinorVersion;
    if (extended->description)
      session.description.assign(extended->description,
                                 strnlen(extended->description, kMaxPluginText));
  }
  if (!pluginParams(session.plugin, &session.params, error)) {
    *error = "'" + path + "': " + *error;
    closePluginSession(session);
    return false;
  }
  return true;
}

void closePluginSession(PluginSession& session) {
  // Unload is skipped when the session has no plugMain, since loadPlugin then leaves the library
  // closed.
  if (session.plugin.plugMain) unloadPlugin(session.plugin);
  session = PluginSession();
}
