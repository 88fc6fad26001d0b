#include "tools/vyr-render/plugin_file.h"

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
  // The build and the tar.gz keep the plugin in plugins/ beside bin/; the Debian
  // package puts it in the FFGL folder under lib/.
  const std::string beside = executableDirectory() + "/../plugins/VyrFXThreshold.so";
  const std::string packaged = executableDirectory() + "/../" VYR_FFGL_LIBDIR "/VyrFXThreshold.so";
  struct stat st {};
  if (stat(beside.c_str(), &st) != 0 && stat(packaged.c_str(), &st) == 0) return packaged;
  return beside;
}

bool openPluginFile(PluginSession& session, const std::string& path, std::string* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *error = "no plugin file '" + path +
             "'; build the plugin (cmake --build build) or pass --plugin FILE";
    return false;
  }
  gLogPrefix = fileName(path);
  if (!openPluginSession(session, path, relayPluginLog, error)) {
    if (error->find("not an FFGL plugin") == std::string::npos &&
        error->find("cannot load") != std::string::npos)
      *error += " (it is not an FFGL plugin; pass --plugin with an FFGL 2.x effect library)";
    return false;
  }
  if (!session.name.empty()) gLogPrefix = session.name;
  return true;
}
