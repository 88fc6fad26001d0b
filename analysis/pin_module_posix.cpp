#include <dlfcn.h>

#include <atomic>

#include "analysis/pin_module.h"

void pinModule() {
  // Hosts may drive instances from several GL threads at once.
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true)) return;
  // Find the file this code was loaded from and take one more reference to it
  // that dlclose can never drop.
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&pinModule), &info) && info.dli_fname) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}
