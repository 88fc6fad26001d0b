#include <dlfcn.h>

#include "host/dynamic_library.h"

bool openDynamicLibrary(DynamicLibrary& library, const std::string& path, std::string* error) {
  // A path without a slash would make dlopen search the system's library
  // directories; a host loads exactly the file it was given.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  library.handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    if (error) {
      const char* why = dlerror();
      *error = why ? why : "unknown dlopen failure";
    }
    return false;
  }
  return true;
}

void* findSymbol(const DynamicLibrary& library, const char* name) {
  return library.handle ? dlsym(library.handle, name) : nullptr;
}

void closeDynamicLibrary(DynamicLibrary& library) {
  if (library.handle) dlclose(library.handle);
  library.handle = nullptr;
}

bool isDynamicLibraryLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}
