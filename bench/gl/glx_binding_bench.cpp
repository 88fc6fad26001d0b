// What borrowing a host's thread costs on the GLX side, per frei0r call: the
// save and restore in a process that never loaded GLX (most hosts), and in
// one that did but has nothing current on the thread.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include "gl/glx_binding.h"

namespace {

void saveAndRestore(benchmark::State& state) {
  for (auto _ : state) {
    GLXBinding saved = releaseGLXBinding();
    restoreGLXBinding(saved);
    benchmark::DoNotOptimize(saved.context);
  }
}

void withoutGLX(benchmark::State& state) {
  saveAndRestore(state);
}
BENCHMARK(withoutGLX);

// Runs last: GLX stays loaded once it is.
void withGLXLoadedNothingCurrent(benchmark::State& state) {
  if (!dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL)) {
    state.SkipWithError("libGLX.so.0 not installed");
    return;
  }
  saveAndRestore(state);
}
BENCHMARK(withGLXLoadedNothingCurrent);

}  // namespace

BENCHMARK_MAIN();
