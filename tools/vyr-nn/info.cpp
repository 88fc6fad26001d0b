/*
 * Implements `info`. For each catalog model, or just the one named, it prints the model's counts,
 * input and output shapes, operator histogram and cost. It also prints the size of its tensor
 * buffers from planMemory next to the arena of a loaded NeuralNet, and SHA-256 digests of its
 * shapes, records and weights. With --records, every operator record follows with its shapes.
 */
#include <cstdio>

#include "nn/memory_plan.h"
#include "nn/neural_net.h"
#include "tools/model_file/sha256.h"
#include "tools/vyr-nn/commands.h"
#include "tools/vyr-nn/model_catalog.h"

namespace {

void printShape(const TensorShape& s) {
  std::printf("%dx%dx%dx%d", s.n, s.h, s.w, s.c);
}

// Every operator record with the shapes it reads and writes.
void printRecords(const ModelDesc& d) {
  std::printf("  records (code, in0, in1, out, fields 4 to 11):\n");
  for (int32_t k = 0; k < d.opCount; ++k) {
    const int32_t* f = d.ops[k].field;
    std::printf("  %3d %-16s", k, opName(f[kFieldCode]));
    // All kOpFieldCount raw fields are printed, so unnamed fields can be compared across models.
    for (int i = 0; i < kOpFieldCount; ++i) std::printf(" %d", f[i]);
    std::printf("   ");
    printShape(d.tensors[f[kFieldIn0]]);
    // A negative second input means the operator has only one input, and no shape is looked up for
    // it.
    if (f[kFieldIn1] >= 0) {
      std::printf(" + ");
      printShape(d.tensors[f[kFieldIn1]]);
    }
    std::printf(" -> ");
    printShape(d.tensors[f[kFieldOut]]);
    std::printf("\n");
  }
}

void printInfo(const CatalogEntry& e) {
  const ModelDesc& d = *e.desc;
  std::printf("%s\n", e.name);
  std::printf("  tensors %d, operators %d, weights %d binary16\n", d.tensorCount, d.opCount,
              d.weightCount);
  std::printf("  input tensor %d (", d.inputTensor);
  printShape(d.tensors[d.inputTensor]);
  std::printf(")\n  first output %d (", d.firstOutput);
  printShape(d.tensors[d.firstOutput]);
  // The second output's index is printed even when it is negative, but its shape is only looked up
  // for a non-negative index.
  std::printf(")\n  second output %d", d.secondOutput);
  if (d.secondOutput >= 0) {
    std::printf(" (");
    printShape(d.tensors[d.secondOutput]);
    std::printf(")");
  }
  std::printf("\n  output count %d\n  operators by code:", d.outputCount);
  for (const auto& [code, count] : operatorHistogram(d)) std::printf(" %d:%d", code, count);
  std::printf("\n");
  for (const auto& [code, count] : operatorHistogram(d))
    std::printf("    %2d %-16s %3d\n", code, opName(code), count);
  // Every tensor, one buffer each.
  const MemoryPlan plan = planMemory(
      d, {d.inputTensor, d.firstOutput, d.outputCount > 1 ? d.secondOutput : d.firstOutput}, true);
  std::printf("  multiply-adds per run %.2f million, tensor buffers %.1f MB\n",
              multiplyAdds(d) / 1e6, plan.tensorFloats * 4 / 1e6);
  // The arena of a loaded network: its plan also folds activations into convolutions.
  NeuralNet net;
  net.load(d);
  // The tensor-buffer total is printed again here so that it sits next to the arena it is being
  // compared with.
  std::printf("  planned arena %.2f MB (sum of tensor sizes %.2f MB)\n",
              net.arenaFloats() * 4 / 1e6, plan.tensorFloats * 4 / 1e6);
  std::printf("  sha256 shapes  %s\n",
              sha256Hex(d.tensors, sizeof(TensorShape) * size_t(d.tensorCount)).c_str());
  std::printf("  sha256 records %s\n",
              sha256Hex(d.ops, sizeof(OpRecord) * size_t(d.opCount)).c_str());
  // The weights are hashed as two bytes each, matching the binary16 count printed above.
  std::printf("  sha256 weights %s\n", sha256Hex(d.weights, 2 * size_t(d.weightCount)).c_str());
}

}  // namespace

int infoCommand(const std::vector<std::string>& args) {
  const char* const hint = "vyr-nn info [square|landscape|face] [--records]";
  bool records = false;
  const CatalogEntry* only = nullptr;
  for (const std::string& a : args) {
    if (a == "--records") {
      records = true;
    } else if (const CatalogEntry* e = findModel(a); e && !only) {
      only = e;
    } else {
      return usageError("unknown model or option '" + a + "'", hint);
    }
  }
  // With no model named, `only` stays null and every catalog entry is printed in catalog order.
  for (const CatalogEntry& e : kCatalog) {
    if (only && only != &e) continue;
    printInfo(e);
    if (records) printRecords(*e.desc);
  }
  return 0;
}
