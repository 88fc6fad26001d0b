#include <dlfcn.h>

#include "analysis/pin_module.h"

void pinModule() {
  static bool pinned = false;  // GL threads only
  if (pinned) return;
  pinned = true;
  // Find the file this code was loaded from and take one more reference to it
  // that dlclose can never drop.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}
