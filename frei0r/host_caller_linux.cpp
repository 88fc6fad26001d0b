#include "frei0r/host_caller.h"

#include <dlfcn.h>

#include <cstring>

HostCaller hostCallerAt(const void* returnAddress) {
  HostCaller caller;
  Dl_info info{};
  if (!returnAddress || !dladdr(returnAddress, &info) || !info.dli_fname) return caller;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* file = slash ? slash + 1 : info.dli_fname;
  // An ffmpeg linked statically carries libavfilter inside its own program
  // and exports no version function: it is still ffmpeg's filter (milliseconds,
  // padded rows), of a version nobody can tell.
  if (std::strncmp(file, "ffmpeg", 6) == 0) {
    caller.ffmpegFilter = true;
    return caller;
  }
  if (std::strncmp(file, "libavfilter.so", 14) != 0) return caller;
  caller.ffmpegFilter = true;
  // The library's own version function, looked up on that very library: a
  // process may hold several.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return caller;
  using VersionFn = unsigned (*)();
  auto version = reinterpret_cast<VersionFn>(dlsym(library, "avfilter_version"));
  if (version) caller.avfilterVersion = version();
  dlclose(library);
  return caller;
}
