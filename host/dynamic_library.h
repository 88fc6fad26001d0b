#pragma once
// Loading a shared library and looking up its symbols. The one file a
// Windows or macOS build swaps.
#include <string>

struct DynamicLibrary {
  void* handle = nullptr;
};

// False with a message in *error when the file cannot be loaded.
bool openDynamicLibrary(DynamicLibrary& library, const std::string& path, std::string* error);
void* findSymbol(const DynamicLibrary& library, const char* name);
void closeDynamicLibrary(DynamicLibrary& library);
// True while the file is mapped in this process, without taking a reference.
bool isDynamicLibraryLoaded(const std::string& path);
