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
#include "tools/vyr-nn/model_catalog.h"

namespace {

const char* const kBenchHint =
    "vyr-nn bench [square|landscape|face] [--runs N] [--warmup N] [--layers]\n"
    "             [--level plain|sse2|avx2|avx512]";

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

void benchModel(const CatalogEntry& e, int runs, int warmup) {
  NeuralNet net;
  net.load(*e.desc);
  // A smooth picture-like input; the run time does not depend on the values.
  TensorBuffer& in = net.buffers[net.inputTensor];
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>((k * 7919) % 256) / 255.0f;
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
  // its convolution.
  if ((code == kOpConv2D && f[kFieldResidual] >= 0) || (code == kOpMul && f[kFieldAddend] >= 0))
    name += "+Add";
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpMul) {
    const int32_t a = f[kFieldActivation];
    name += a == kActRelu        ? "+Relu"
            : a == kActRelu6     ? "+Relu6"
            : a == kActHardSwish ? "+HSwish"
                                 : "";
  }
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D ||
      code == kOpMaxPool2D || code == kOpAveragePool2D)
    std::snprintf(text, sizeof text, "%-20s %dx%d/%d %3d>%-3d %dx%d", name.c_str(),
                  f[kFieldKernelH], f[kFieldKernelW], f[kFieldStrideH], in.c, out.c, out.h, out.w);
  else
    std::snprintf(text, sizeof text, "%-20s %3d>%-3d %dx%d", name.c_str(), in.c, out.c, out.h,
                  out.w);
  return text;
}

// Each layer timed on its own in every run; the figures are per-layer medians, whose
// sum is the total (it differs a little from the whole-run median).
void benchLayers(const CatalogEntry& e, int runs, int warmup) {
  NeuralNet net;
  net.load(*e.desc);
  TensorBuffer& in = net.buffers[net.inputTensor];
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>((k * 7919) % 256) / 255.0f;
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
  std::printf("  %3s %-43s %8s %8s %7s %6s\n", "#", "layer", "ms", "MMAC", "GMAC/s", "share");
  std::map<std::string, std::pair<double, int64_t>> byKind;
  for (size_t k = 0; k < count; ++k) {
    const int32_t* f = run.ops[k].field;
    const int64_t macs = layerMultiplyAdds(run, int32_t(k));
    std::printf("  %3zu %-43s %8.4f %8.3f %7.2f %5.1f%%\n", k, layerLabel(run, int32_t(k)).c_str(),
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
    std::printf("      %-43s %8.4f %8.3f %7.2f %5.1f%%\n", kind.c_str(), figures.first,
                figures.second / 1e6, figures.second ? figures.second / (figures.first * 1e6) : 0.0,
                100 * figures.first / total);
}

bool parseLevel(const std::string& s, KernelLevel& level) {
  for (KernelLevel l :
       {KernelLevel::Plain, KernelLevel::Sse2, KernelLevel::Avx2, KernelLevel::Avx512})
    if (s == kernelLevelName(l)) {
      level = l;
      return true;
    }
  return false;
}

}  // namespace

int benchCommand(const std::vector<std::string>& args) {
  int runs = 50, warmup = 5;
  bool layers = false;
  std::vector<const CatalogEntry*> models;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--runs" || a == "--warmup" || a == "--level") {
      if (k + 1 >= args.size()) return usageError(a + " needs a value", kBenchHint);
      const std::string v = args[++k];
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
  std::printf("kernel level %s (processor supports %s), single thread\n",
              kernelLevelName(kernelLevel()), kernelLevelName(supportedKernelLevel()));
  for (const CatalogEntry* e : models)
    layers ? benchLayers(*e, runs, warmup) : benchModel(*e, runs, warmup);
  return 0;
}
