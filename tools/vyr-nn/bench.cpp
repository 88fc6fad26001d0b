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
    "vyr-nn bench [square|landscape|face] [--runs N] [--warmup N] [--input FILE]\n"
    "             [--layers] [--level " VYR_KERNEL_LEVEL_CHOICES
    "] [--compare-levels]\n"
    "  --input takes a picture or .f32 tensor as run does, for one model; without it\n"
    "  the input is a synthetic pattern. --compare-levels times every layer at every\n"
    "  level this processor supports, the levels interleaved in each run, and flags a\n"
    "  layer that is slower at a higher level (so it takes no --level)";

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
  // Layers as they run: an Add folded into its operand's maker or the Mean of its
  // sum, an activation into its convolution, in the order they apply.
  const int32_t a = f[kFieldActivation];
  const bool before = (a & kActBeforeResidual) != 0;
  const int32_t act = a & ~kActBeforeResidual;
  const std::string activation = act == kActRelu        ? "+Relu"
                                 : act == kActRelu6     ? "+Relu6"
                                 : act == kActHardSwish ? "+HSwish"
                                 : act == kActSigmoid   ? "+Sigmoid"
                                                        : "";
  const bool added =
      ((code == kOpConv2D || code == kOpDepthwiseConv2D) && f[kFieldResidual] >= 0) ||
      (code == kOpMul && f[kFieldAddend] >= 0);
  if (code == kOpTransposeConv2D) name += activation;
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpMul)
    name += !added ? activation : before ? activation + "+Add" : "+Add" + activation;
  if (code == kOpMean && f[kFieldIn1] >= 0) name = "Add+" + name;
  if (code == kOpConv2D || code == kOpDepthwiseConv2D || code == kOpTransposeConv2D ||
      code == kOpMaxPool2D || code == kOpAveragePool2D)
    std::snprintf(text, sizeof text, "%-24s %dx%d/%d %3d>%-3d %dx%d", name.c_str(),
                  f[kFieldKernelH], f[kFieldKernelW], f[kFieldStrideH], in.c, out.c, out.h, out.w);
  else
    std::snprintf(text, sizeof text, "%-24s %3d>%-3d %dx%d", name.c_str(), in.c, out.c, out.h,
                  out.w);
  return text;
}

// One pass through the layers in order, each timed on its own into ms[k][run]. A layer
// always runs after those before it: a folded layer may read a tensor an earlier one wrote.
void timeLayerPass(NeuralNet& net, std::vector<std::vector<double>>& ms, int run) {
  for (size_t k = 0; k < net.layers.size(); ++k) {
    const auto start = std::chrono::steady_clock::now();
    net.runLayer(net.layers[k]);
    ms[k][size_t(run)] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}

// Sorts each layer's times in place and gives their medians.
std::vector<double> medians(std::vector<std::vector<double>>& ms) {
  std::vector<double> median;
  for (std::vector<double>& times : ms) {
    std::sort(times.begin(), times.end());
    median.push_back(percentile(times, 0.5));
  }
  return median;
}

// The layers as they run (folded Adds and activations are part of one layer), described
// over `records`, which must outlive the result.
ModelDesc runningLayers(const NeuralNet& net, const ModelDesc& d, std::vector<OpRecord>& records) {
  records.clear();
  for (const Layer& l : net.layers) records.push_back(l.op);
  ModelDesc run = d;
  run.ops = records.data();
  run.opCount = static_cast<int32_t>(records.size());
  return run;
}

// The by-operator group of a layer; 1x1 convolutions are a kind of their own.
std::string operatorKind(const ModelDesc& d, int32_t k) {
  const int32_t* f = d.ops[k].field;
  std::string kind = opName(f[kFieldCode]);
  if (f[kFieldCode] == kOpConv2D)
    kind += f[kFieldKernelH] == 1 && f[kFieldKernelW] == 1 ? " 1x1" : " kxk";
  return kind;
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
  for (int r = 0; r < runs; ++r) timeLayerPass(net, ms, r);
  const std::vector<double> median = medians(ms);
  double total = 0;
  for (double t : median) total += t;
  std::vector<OpRecord> records;
  const ModelDesc run = runningLayers(net, *e.desc, records);
  std::printf("%s: per-layer median of %d runs (%d warm-up), sum %.3f ms\n", e.name, runs, warmup,
              total);
  std::printf("  %3s %-47s %8s %8s %7s %6s\n", "#", "layer", "ms", "MMAC", "GMAC/s", "share");
  std::map<std::string, std::pair<double, int64_t>> byKind;
  for (size_t k = 0; k < count; ++k) {
    const int64_t macs = layerMultiplyAdds(run, int32_t(k));
    std::printf("  %3zu %-47s %8.4f %8.3f %7.2f %5.1f%%\n", k, layerLabel(run, int32_t(k)).c_str(),
                median[k], macs / 1e6, macs ? macs / (median[k] * 1e6) : 0.0,
                100 * median[k] / total);
    std::pair<double, int64_t>& kind = byKind[operatorKind(run, int32_t(k))];
    kind.first += median[k];
    kind.second += macs;
  }
  std::printf("  by operator:\n");
  for (const auto& [kind, figures] : byKind)
    std::printf("      %-47s %8.4f %8.3f %7.2f %5.1f%%\n", kind.c_str(), figures.first,
                figures.second / 1e6, figures.second ? figures.second / (figures.first * 1e6) : 0.0,
                100 * figures.first / total);
}

// A higher level counts as slower than a lower one only beyond the noise of a tiny layer:
// its median more than 5 % and more than half a microsecond above the lower level's.
constexpr double kSlowerShare = 0.05;
constexpr double kSlowerMs = 0.0005;

// Each higher level that is slower than a lower one, against the fastest such lower
// level ("avx512 > avx2 +12%"); empty when every level is at least as fast as those below.
std::string slowerHigherLevels(const std::vector<KernelLevel>& levels,
                               const std::vector<double>& ms) {
  std::string flags;
  for (size_t h = 1; h < levels.size(); ++h) {
    size_t fastest = 0;
    for (size_t l = 1; l < h; ++l)
      if (ms[l] < ms[fastest]) fastest = l;
    const double lower = ms[fastest];
    if (ms[h] <= lower * (1 + kSlowerShare) || ms[h] - lower <= kSlowerMs) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%s%s > %s +%.0f%%", flags.empty() ? "" : ", ",
                  kernelLevelName(levels[h]), kernelLevelName(levels[fastest]),
                  100 * (ms[h] / lower - 1));
    flags += text;
  }
  return flags;
}

// One row of the comparison: a time per level and the flag; true when flagged.
bool printLevelRow(const std::string& index, const std::string& label,
                   const std::vector<KernelLevel>& levels, const std::vector<double>& ms) {
  std::printf("  %3s %-47s", index.c_str(), label.c_str());
  for (double t : ms) std::printf(" %8.4f", t);
  const std::string flags = slowerHigherLevels(levels, ms);
  std::printf("%s%s\n", flags.empty() ? "" : "  ", flags.c_str());
  return !flags.empty();
}

// Plain up to the best level this processor supports.
std::vector<KernelLevel> supportedLevels() {
  std::vector<KernelLevel> levels;
  for (int k = 0; k < kKernelLevelCount && kKernelLevels[k] <= supportedKernelLevel(); ++k)
    levels.push_back(kKernelLevels[k]);
  return levels;
}

// Every layer at every level this processor supports. In each run every level in turn
// runs the whole sequence, so machine noise falls on all levels alike; the level that
// starts rotates from run to run so that none always follows the same one.
void compareLevels(const CatalogEntry& e, int runs, int warmup, const std::vector<float>& input) {
  const std::vector<KernelLevel> levels = supportedLevels();
  const KernelLevel chosen = kernelLevel();
  NeuralNet net;
  net.load(*e.desc);
  fillInput(net, input);
  for (int k = 0; k < warmup; ++k)
    for (KernelLevel level : levels) {
      setKernelLevel(level);
      net.run();
    }
  const size_t count = net.layers.size();
  std::vector<std::vector<std::vector<double>>> ms(
      levels.size(),
      std::vector<std::vector<double>>(count, std::vector<double>(static_cast<size_t>(runs))));
  for (int r = 0; r < runs; ++r)
    for (size_t j = 0; j < levels.size(); ++j) {
      const size_t l = (size_t(r) + j) % levels.size();
      setKernelLevel(levels[l]);
      timeLayerPass(net, ms[l], r);
    }
  setKernelLevel(chosen);
  // median[k][l]: layer k at level l, as a row prints.
  std::vector<std::vector<double>> median(count, std::vector<double>(levels.size()));
  for (size_t l = 0; l < levels.size(); ++l) {
    const std::vector<double> m = medians(ms[l]);
    for (size_t k = 0; k < count; ++k) median[k][l] = m[k];
  }
  std::vector<OpRecord> records;
  const ModelDesc run = runningLayers(net, *e.desc, records);
  std::printf("%s: per-layer median ms of %d runs (%d warm-up) at each level, interleaved\n",
              e.name, runs, warmup);
  std::printf("  flagged: a higher level slower than a lower one by more than %.0f%% and %.1f us\n",
              100 * kSlowerShare, kSlowerMs * 1000);
  std::printf("  %3s %-47s", "#", "layer");
  for (KernelLevel level : levels) std::printf(" %8s", kernelLevelName(level));
  std::printf("  flag\n");
  int slower = 0;
  std::vector<double> sum(levels.size());
  std::map<std::string, std::vector<double>> byKind;
  for (size_t k = 0; k < count; ++k) {
    slower += printLevelRow(std::to_string(k), layerLabel(run, int32_t(k)), levels, median[k]);
    std::vector<double>& kind = byKind[operatorKind(run, int32_t(k))];
    kind.resize(levels.size());
    for (size_t l = 0; l < levels.size(); ++l) {
      sum[l] += median[k][l];
      kind[l] += median[k][l];
    }
  }
  printLevelRow("", "sum", levels, sum);
  std::printf("  by operator:\n");
  for (const auto& [kind, figures] : byKind) printLevelRow("", kind, levels, figures);
  std::printf("  %d layer%s slower at a higher level\n", slower, slower == 1 ? "" : "s");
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
  bool layers = false, compare = false, levelGiven = false;
  KernelLevel level = kernelLevel();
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
        if (!parseLevel(v, level)) return usageError("unknown level '" + v + "'", kBenchHint);
        levelGiven = true;
        continue;
      }
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || n < (a == "--runs" ? 1 : 0) || n > 100000)
        return usageError(a + " wants a whole number, got '" + v + "'", kBenchHint);
      (a == "--runs" ? runs : warmup) = static_cast<int>(n);
    } else if (a == "--layers") {
      layers = true;
    } else if (a == "--compare-levels") {
      compare = true;
    } else if (const CatalogEntry* e = findModel(a)) {
      models.push_back(e);
    } else {
      return usageError("unknown model or option '" + a + "'", kBenchHint);
    }
  }
  if (compare && levelGiven)
    return usageError(
        "--compare-levels times every level this processor supports; leave out --level, or "
        "time one level with --layers --level L",
        kBenchHint);
  setKernelLevel(level);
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
  if (compare) {
    std::printf("kernel levels compared:");
    for (KernelLevel l : supportedLevels()) std::printf(" %s", kernelLevelName(l));
    std::printf(" (processor supports %s), single thread\n",
                kernelLevelName(supportedKernelLevel()));
  } else {
    std::printf("kernel level %s (processor supports %s), single thread\n",
                kernelLevelName(kernelLevel()), kernelLevelName(supportedKernelLevel()));
  }
  for (const CatalogEntry* e : models)
    compare  ? compareLevels(*e, runs, warmup, input)
    : layers ? benchLayers(*e, runs, warmup, input)
             : benchModel(*e, runs, warmup, input);
  return 0;
}
