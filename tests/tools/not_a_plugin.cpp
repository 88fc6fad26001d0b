// Loads fine as a shared library but exports no plugMain.
extern "C" __attribute__((visibility("default"))) int notAPluginEntry() {
  return 42;
}
