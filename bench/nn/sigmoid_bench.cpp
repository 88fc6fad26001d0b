// ops::sigmoid over a mask-sized tensor, at the best kernel level and at the plain
// loop. "Mask" logits are smooth and mostly saturated, as a segmentation head gives
// them (about 40% of the values between -89 and 17, where exp is needed); "Spread"
// puts every value between -30 and 30, nearly all of them needing exp.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nn/kernel_level.h"
#include "nn/operators.h"

namespace {

std::vector<float> maskLogits(int h, int w) {
  std::vector<float> v(size_t(h) * w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[size_t(y) * w + x] = 150.0f * std::sin(0.021f * x + 0.6f) * std::cos(0.017f * y - 0.4f) +
                             10.0f * std::sin(0.37f * x * y);
  return v;
}

std::vector<float> spreadLogits(int h, int w) {
  std::vector<float> v(size_t(h) * w);
  for (size_t k = 0; k < v.size(); ++k)
    v[k] = -30.0f + 60.0f * float((k * 7919) % 10007) / 10007.0f;
  return v;
}

void runSigmoid(benchmark::State& state, std::vector<float> values, int h, int w,
                KernelLevel level) {
  setKernelLevel(level);
  std::vector<float> out(values.size());
  const TensorView in{h, w, 1, values.size(), values.data()};
  const TensorView result{h, w, 1, out.size(), out.data()};
  for (auto _ : state) {
    ops::sigmoid(in, result);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
  state.SetLabel(kernelLevelName(kernelLevel()));
  setKernelLevel(supportedKernelLevel());
}

// 144 x 256 and 256 x 256: the landscape and square segmentation masks.
void BM_SigmoidLandscapeMask(benchmark::State& s) {
  runSigmoid(s, maskLogits(144, 256), 144, 256, supportedKernelLevel());
}
void BM_SigmoidSquareMask(benchmark::State& s) {
  runSigmoid(s, maskLogits(256, 256), 256, 256, supportedKernelLevel());
}
void BM_SigmoidLandscapeSpread(benchmark::State& s) {
  runSigmoid(s, spreadLogits(144, 256), 144, 256, supportedKernelLevel());
}
void BM_SigmoidLandscapeMaskPlain(benchmark::State& s) {
  runSigmoid(s, maskLogits(144, 256), 144, 256, KernelLevel::Plain);
}

}  // namespace

BENCHMARK(BM_SigmoidLandscapeMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SigmoidSquareMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SigmoidLandscapeSpread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SigmoidLandscapeMaskPlain)->Unit(benchmark::kMicrosecond);
