#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nn/kernel_level.h"
#include "nn/neural_net.h"
#include "tools/vyr-nn/commands.h"
#include "tools/vyr-nn/model_catalog.h"

namespace {

const char* const kBenchHint =
    "vyr-nn bench [square|landscape|face] [--runs N] [--level plain|sse2|avx2|avx512]";

double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // Linux reports kilobytes
}

size_t networkBytes(const NeuralNet& net) {
  size_t bytes = 0;
  for (const auto& b : net.buffers) bytes += b.size() * sizeof(float);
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
  std::vector<float>& in = net.buffers[net.inputTensor];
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
  for (const CatalogEntry* e : models) benchModel(*e, runs, warmup);
  return 0;
}
