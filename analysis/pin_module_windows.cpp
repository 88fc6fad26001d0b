// The Windows form: the library pins itself through its own address.
#include <windows.h>

#include "analysis/pin_module.h"

void pinModule() {
  static bool pinned = false;  // GL threads only
  if (pinned) return;
  pinned = true;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pinModule), &module);
}
