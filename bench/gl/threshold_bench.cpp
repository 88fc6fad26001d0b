// Time of one Threshold pass at common frame sizes on the headless context.
// glFinish inside the loop: llvmpipe would otherwise queue the draws. Real
// time, because the rasteriser works on its own threads.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/subject_info.h"
#include "fx/effect.h"
#include "fx/effect_spec.h"
#include "fx/frame_context.h"
#include "gl/headless_gl.h"
#include "gl/render_target.h"
#include "gl/texture_2d.h"

namespace {

void thresholdPass(benchmark::State& state, bool personMode) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  Texture2D input, mask;
  RenderTarget output;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 % 251);
  std::vector<uint8_t> maskBytes(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < maskBytes.size(); ++i)
    maskBytes[i] = static_cast<uint8_t>(i % width * 255 / width);
  std::unique_ptr<fx::Effect> effect(kCurrentEffect.factory());
  if (!input.create({width, height, GL_RGBA8}, pixels.data()) ||
      !mask.create({width, height, GL_R8}, maskBytes.data()) ||
      !output.create({width, height, GL_RGBA8, TextureFilter::Nearest}) || !effect->initGL()) {
    state.SkipWithError("GL set-up failed");
    return;
  }
  std::vector<float> params(kCurrentEffect.paramCount);
  for (int i = 0; i < kCurrentEffect.paramCount; ++i)
    params[i] = kCurrentEffect.paramTable[i].defaultValue;
  SubjectInfo subject;
  FrameContext ctx;
  ctx.width = width;
  ctx.height = height;
  ctx.inputTexture = input.id;
  ctx.maskTexture = mask.id;
  ctx.personMode = personMode;
  ctx.subject = &subject;
  ctx.targetFramebuffer = output.framebuffer;
  ctx.params = params.data();
  // Warm-up: the shader is compiled on first use.
  effect->draw(ctx);
  glFinish();
  for (auto _ : state) {
    ctx.time += 1.0 / 60.0;
    ++ctx.frameIndex;
    effect->draw(ctx);
    glFinish();
  }
  effect->deinitGL();
  output.release();
  mask.release();
  input.release();
}

void BM_ThresholdWholeFrame(benchmark::State& state) {
  thresholdPass(state, false);
}
void BM_ThresholdPerson(benchmark::State& state) {
  thresholdPass(state, true);
}

BENCHMARK(BM_ThresholdWholeFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ThresholdPerson)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  HeadlessGL gl;
  std::string error;
  if (!createHeadlessGL(gl, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  destroyHeadlessGL(gl);
  return 0;
}
