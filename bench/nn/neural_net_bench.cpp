// One run of each embedded network, single thread, at the best kernel level and at
// the plain loops for comparison. Reports milliseconds and multiply-adds per second.
#include <benchmark/benchmark.h>

#include "nn/kernel_level.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"

namespace {

void runModel(benchmark::State& state, const ModelDesc& desc, double multiplyAdds,
              KernelLevel level) {
  setKernelLevel(level);
  NeuralNet net;
  net.load(desc);
  TensorBuffer& in = net.buffers[net.inputTensor];
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>((k * 7919) % 256) / 255.0f;
  net.run();  // warm the buffers
  for (auto _ : state) {
    net.run();
    benchmark::DoNotOptimize(net.buffers[net.outputTensor].data());
    benchmark::ClobberMemory();
  }
  state.counters["MAC/s"] =
      benchmark::Counter(multiplyAdds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(kernelLevelName(kernelLevel()));
  setKernelLevel(supportedKernelLevel());
}

// Multiply-adds per run: 59.2, 33.3 and 30.8 million.
void BM_SquareSegmentation(benchmark::State& s) {
  runModel(s, kSegmentationModel, 59.2e6, supportedKernelLevel());
}
void BM_LandscapeSegmentation(benchmark::State& s) {
  runModel(s, kLandscapeSegmentationModel, 33.3e6, supportedKernelLevel());
}
void BM_FaceDetection(benchmark::State& s) {
  runModel(s, kFaceDetectionModel, 30.8e6, supportedKernelLevel());
}
void BM_SquareSegmentationPlain(benchmark::State& s) {
  runModel(s, kSegmentationModel, 59.2e6, KernelLevel::Plain);
}

// A load as a worker makes it: with `weightsHeld` another net of the model keeps
// the decoded weights, so only the arena is made; without, they are decoded too.
void loadModel(benchmark::State& state, const ModelDesc& desc, bool weightsHeld) {
  NeuralNet holder;
  if (weightsHeld) holder.load(desc);
  for (auto _ : state) {
    NeuralNet net;
    net.load(desc);
    benchmark::DoNotOptimize(net.buffers[net.outputTensor].data());
  }
}
void BM_LoadSquare(benchmark::State& s) {
  loadModel(s, kSegmentationModel, false);
}
void BM_LoadSquareWeightsHeld(benchmark::State& s) {
  loadModel(s, kSegmentationModel, true);
}
void BM_LoadLandscapeWeightsHeld(benchmark::State& s) {
  loadModel(s, kLandscapeSegmentationModel, true);
}

}  // namespace

BENCHMARK(BM_LoadSquare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSquareWeightsHeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLandscapeWeightsHeld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquareSegmentation)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LandscapeSegmentation)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FaceDetection)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SquareSegmentationPlain)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
