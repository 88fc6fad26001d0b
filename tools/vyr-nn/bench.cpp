#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "nn/kernel_level.h"
#include "nn/neural_net.h"
#include "tools/vyr-nn/commands.h"
#include "tools/vyr-nn/image_input.h"
#include "tools/vyr-nn/model_catalog.h"

namespace {

const char* const kBenchHint =
    "vyr-nn bench [square|landscape|face] [--runs N] [--warmup N] [--layers]\n"
    "             [--level " VYR_KERNEL_LEVEL_CHOICES
    "] [--input FILE]\n"
    "  --input takes a picture or .f32 tensor as run does, for one model; without it\n"
    "  the input is a synthetic pattern";

double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // Linux reports kilobytes
}

size_t networkBytes(const NeuralNet& net) {
  size_t bytes = net.arenaFloats() * sizeof(float);
  for (const Layer& l : net.layers) bytes += (l.weights.size() + l.bias.size()) * sizeof(float);
  return bytes;
}

double percentile(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * (sorted.size() - 1) + 0.5))];
}

// The given input, or a synthetic pattern. The time depends a little on the values:
// sigmoid skips the exponential where the mask is saturated.
void fillInput(NeuralNet& net, const std::vector<float>& given) {
  TensorBuffer& in = net.buffers[net.inputTensor];
  if (!given.empty()) {
    in = given;
    return;
  }
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>((k * 7919) % 256) / 255.0f;
}

void benchModel(const CatalogEntry& e, int runs, int warmup, const std::vector<float>& input) {
  NeuralNet net;
  net.load(*e.desc);
  fillInput(net, input);
  for (int k = 0; k < warmup; ++k) net.run();
  std::vector<double> ms(static_cast<size_t>(runs));
  for (double& t : ms) {
    const auto start = std::chrono::steady_clock::now();
    net.run();
    t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::sort(ms.begin(), ms.end());
  const double median = percentile(ms, 0.5);
  std::printf(
      "%-9s median %7.3f ms  min %7.3f  p10 %7.3f  p90 %7.3f  max %7.3f  (%d runs, %d warm-up)\n",
      e.name, median, ms.front(), percentile(ms, 0.1), percentile(ms, 0.9), ms.back(), runs,
      warmup);
  std::printf("%-9s %.1f M multiply-adds, %.2f GMAC/s, network %.1f MB, peak resident %.1f MB\n",
              "", multiplyAdds(*e.desc) / 1e6, multiplyAdds(*e.desc) / (median * 1e6),
              networkBytes(net) / 1e6, peakResidentMB());
}

// What a layer is, in a few characters: "Conv2D 3x3/2 3>16 128x128".
std::string layerLabel(const ModelDesc& d, int32_t k) {
  const int32_t* f = d.ops[k].field;
  const TensorShape& in = d.tensors[f[kFieldIn0]];
  const TensorShape& out = d.tensors[f[kFieldOut]];
  char text[96];
  const int32_t code = f[kFieldCode];
  std::string name = opName(code);
  // Layers as they run: an Add folded into its operand's maker, an activation into
  // its convolution, in the order they apply.
  const int32_t a = f[kFieldActivation];
  const bool before = (a & kActBeforeResidual) != 0;
  const int32_t act = a & ~kActBeforeResidual;
  const std::string activation = act == kActRelu        ? "+Relu"
                                 : act == kActRelu6     ? "+Relu6"
                                 : act == kActHardSwish ? "+HSwish"
                                                        : "";
  const bool added =
      ((code == kOpConv2D || code == kOpDepthwiseConv2D) && f[kFieldResidual] >= 0) ||
      (code == kOpMul && f[kFieldAddend] >= 0);
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpMul)
    name += !added ? activation : before ? activation + "+Add" : "+Add" + activation;
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D ||
      code == kOpMaxPool2D || code == kOpAveragePool2D)
    std::snprintf(text, sizeof text, "%-24s %dx%d/%d %3d>%-3d %dx%d", name.c_str(),
                  f[kFieldKernelH], f[kFieldKernelW], f[kFieldStrideH], in.c, out.c, out.h, out.w);
  else
    std::snprintf(text, sizeof text, "%-24s %3d>%-3d %dx%d", name.c_str(), in.c, out.c, out.h,
                  out.w);
  return text;
}

// Each layer timed on its own in every run; the figures are per-layer medians, whose
// sum is the total (it differs a little from the whole-run median).
void benchLayers(const CatalogEntry& e, int runs, int warmup, const std::vector<float>& input) {
  NeuralNet net;
  net.load(*e.desc);
  fillInput(net, input);
  for (int k = 0; k < warmup; ++k) net.run();
  const size_t count = net.layers.size();
  std::vector<std::vector<double>> ms(count, std::vector<double>(static_cast<size_t>(runs)));
  for (int r = 0; r < runs; ++r)
    for (size_t k = 0; k < count; ++k) {
      const auto start = std::chrono::steady_clock::now();
      net.runLayer(net.layers[k]);
      ms[k][size_t(r)] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    }
  std::vector<double> median(count);
  double total = 0;
  for (size_t k = 0; k < count; ++k) {
    std::sort(ms[k].begin(), ms[k].end());
    median[k] = percentile(ms[k], 0.5);
    total += median[k];
  }
  // The layers as they run: folded Adds and activations are part of one layer.
  std::vector<OpRecord> records;
  for (const Layer& l : net.layers) records.push_back(l.op);
  ModelDesc run = *e.desc;
  run.ops = records.data();
  run.opCount = static_cast<int32_t>(records.size());
  std::printf("%s: per-layer median of %d runs (%d warm-up), sum %.3f ms\n", e.name, runs, warmup,
              total);
  std::printf("  %3s %-47s %8s %8s %7s %6s\n", "#", "layer", "ms", "MMAC", "GMAC/s", "share");
  std::map<std::string, std::pair<double, int64_t>> byKind;
  for (size_t k = 0; k < count; ++k) {
    const int32_t* f = run.ops[k].field;
    const int64_t macs = layerMultiplyAdds(run, int32_t(k));
    std::printf("  %3zu %-47s %8.4f %8.3f %7.2f %5.1f%%\n", k, layerLabel(run, int32_t(k)).c_str(),
                median[k], macs / 1e6, macs ? macs / (median[k] * 1e6) : 0.0,
                100 * median[k] / total);
    std::string kind = opName(f[kFieldCode]);
    if (f[kFieldCode] == kOpConv2D)
      kind += f[kFieldKernelH] == 1 && f[kFieldKernelW] == 1 ? " 1x1" : " kxk";
    byKind[kind].first += median[k];
    byKind[kind].second += macs;
  }
  std::printf("  by operator:\n");
  for (const auto& [kind, figures] : byKind)
    std::printf("      %-47s %8.4f %8.3f %7.2f %5.1f%%\n", kind.c_str(), figures.first,
                figures.second / 1e6, figures.second ? figures.second / (figures.first * 1e6) : 0.0,
                100 * figures.first / total);
}

bool parseLevel(const std::string& s, KernelLevel& level) {
  for (int k = 0; k < kKernelLevelCount; ++k)
    if (s == kernelLevelName(kKernelLevels[k])) {
      level = kKernelLevels[k];
      return true;
    }
  return false;
}

}  // namespace

int benchCommand(const std::vector<std::string>& args) {
  int runs = 50, warmup = 5;
  bool layers = false;
  std::string inputPath;
  std::vector<const CatalogEntry*> models;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--runs" || a == "--warmup" || a == "--level" || a == "--input") {
      if (k + 1 >= args.size()) return usageError(a + " needs a value", kBenchHint);
      const std::string v = args[++k];
      if (a == "--input") {
        inputPath = v;
        continue;
      }
      if (a == "--level") {
        KernelLevel level;
        if (!parseLevel(v, level)) return usageError("unknown level '" + v + "'", kBenchHint);
        setKernelLevel(level);
        continue;
      }
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || n < (a == "--runs" ? 1 : 0) || n > 100000)
        return usageError(a + " wants a whole number, got '" + v + "'", kBenchHint);
      (a == "--runs" ? runs : warmup) = static_cast<int>(n);
    } else if (a == "--layers") {
      layers = true;
    } else if (const CatalogEntry* e = findModel(a)) {
      models.push_back(e);
    } else {
      return usageError("unknown model or option '" + a + "'", kBenchHint);
    }
  }
  if (models.empty())
    for (const CatalogEntry& e : kCatalog) models.push_back(&e);
  std::vector<float> input;
  if (!inputPath.empty()) {
    if (models.size() != 1)
      return usageError(
          "--input is for one model: name it, e.g. 'vyr-nn bench face --input " + inputPath + "'",
          kBenchHint);
    NeuralNet net;
    net.load(*models[0]->desc);
    const TensorShape& in = net.shapes[net.inputTensor];
    std::string error;
    if (!loadInputTensor({inputPath, in.h, in.w, !models[0]->segmentation, false}, input, error))
      return usageError(error, kBenchHint);
  }
  std::printf("kernel level %s (processor supports %s), single thread\n",
              kernelLevelName(kernelLevel()), kernelLevelName(supportedKernelLevel()));
  for (const CatalogEntry* e : models)
    layers ? benchLayers(*e, runs, warmup, input) : benchModel(*e, runs, warmup, input);
  return 0;
}
