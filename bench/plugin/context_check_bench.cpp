// What an instance's check that the current context is its own costs per
// frame: the window system's current-context handle, and the mark the
// instance left in its own context (which tells a remade context at the same
// handle from the old one).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "gl/headless_gl.h"
#include "gl/render_target.h"
#include "shell/context_mark.h"
#include "shell/current_context.h"

namespace {

void currentContextHandle(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(currentGLContext());
}
BENCHMARK(currentContextHandle);

void contextMarkCheck(benchmark::State& state) {
  ContextMark mark;
  if (!mark.create()) {
    state.SkipWithError("no vertex array");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mark.isCurrent());
  mark.release();
}
BENCHMARK(contextMarkCheck);

// With a 1920x1080 clear queued before each check: the mark's queries must
// not wait for the GPU (a wait would cost what the clear costs).
void contextMarkCheckAfterAClear(benchmark::State& state) {
  ContextMark mark;
  RenderTarget target;
  if (!mark.create() || !target.create({1920, 1080, GL_RGBA8})) {
    state.SkipWithError("GL set-up failed");
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  for (auto _ : state) {
    state.PauseTiming();
    glClearColor(static_cast<float>(state.iterations() % 2), 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
    state.ResumeTiming();
    benchmark::DoNotOptimize(mark.isCurrent());
  }
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.release();
  mark.release();
}
BENCHMARK(contextMarkCheckAfterAClear);

// The clear alone, finished: what a check that waited would cost.
void finishedClear(benchmark::State& state) {
  RenderTarget target;
  if (!target.create({1920, 1080, GL_RGBA8})) {
    state.SkipWithError("GL set-up failed");
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  for (auto _ : state) {
    glClearColor(static_cast<float>(state.iterations() % 2), 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.release();
}
BENCHMARK(finishedClear)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  HeadlessGL gl;
  std::string error;
  if (!createHeadlessGL(gl, &error)) {
    std::fprintf(stderr, "context_check_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("GL: %s\n", gl.renderer.c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  destroyHeadlessGL(gl);
  return 0;
}
