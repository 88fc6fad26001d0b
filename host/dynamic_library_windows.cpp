// The Windows form: LoadLibrary, GetProcAddress, FreeLibrary.
#include <windows.h>

#include "host/dynamic_library.h"

namespace {

std::wstring widen(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

// A bare file name would make LoadLibrary search the system's directories; a
// host loads exactly the file it was given.
std::wstring exactPath(const std::string& path) {
  const bool bare = path.find_first_of("/\\:") == std::string::npos;
  return widen(bare ? ".\\" + path : path);
}

std::string systemErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(code) : message;
}

}  // namespace

bool openDynamicLibrary(DynamicLibrary& library, const std::string& path, std::string* error) {
  const std::wstring wide = exactPath(path);
  library.handle = wide.empty() ? nullptr : LoadLibraryW(wide.c_str());
  if (!library.handle) {
    if (error) *error = path + ": " + systemErrorText(GetLastError());
    return false;
  }
  return true;
}

void* findSymbol(const DynamicLibrary& library, const char* name) {
  if (!library.handle) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library.handle), name));
}

void closeDynamicLibrary(DynamicLibrary& library) {
  if (library.handle) FreeLibrary(static_cast<HMODULE>(library.handle));
  library.handle = nullptr;
}

bool isDynamicLibraryLoaded(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, exactPath(path).c_str(),
                            &module) != 0;
}
