// The Windows form: the library pins itself through its own address.
#include <windows.h>

#include <atomic>

#include "analysis/pin_module.h"

void pinModule() {
  // Hosts may drive instances from several GL threads at once.
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true)) return;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pinModule), &module);
}
