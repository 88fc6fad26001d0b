/*
 * Folds an activation-free Add into the Mean that is its sum's only reader. The records are
 * copied, and tensorUses counts each tensor's writes and reads over them. Each qualifying Add is
 * marked dropped and its Mean rewritten to read both operands. The unmarked records are returned
 * in their original order.
 */
#include "nn/mean_fusion.h"

#include <algorithm>

#include "nn/memory_plan.h"

namespace {

bool sameShape(const TensorShape& x, const TensorShape& y) {
  return x.n == y.n && x.h == y.h && x.w == y.w && x.c == y.c;
}

}  // namespace

std::vector<OpRecord> fuseMeans(const ModelDesc& desc, const std::vector<int32_t>& keep) {
  std::vector<OpRecord> ops(desc.ops, desc.ops + desc.opCount);
  const std::vector<TensorUse> use = tensorUses(desc, ops);
  const auto kept = [&](int32_t t) { return std::find(keep.begin(), keep.end(), t) != keep.end(); };

  std::vector<bool> dropped(ops.size());
  for (int m = 0; m < desc.opCount; ++m) {
    const int32_t* add = ops[size_t(m)].field;
    if (add[kFieldCode] != kOpAdd || add[kFieldActivation] != kActNone) continue;
    const int32_t a = add[kFieldIn0], b = add[kFieldIn1], sum = add[kFieldOut];
    const TensorUse& u = use[size_t(sum)];
    // The sum must be written once, read once, not kept, and read after the Add.
    if (u.writes != 1 || u.reads != 1 || kept(sum) || u.lastRead <= m) continue;
    int32_t* mean = ops[size_t(u.lastRead)].field;
    // An in1 already set means this Mean is fused, so each Mean takes at most one Add.
    if (mean[kFieldCode] != kOpMean || mean[kFieldIn0] != sum || mean[kFieldIn1] >= 0) continue;
    const TensorShape& s = desc.tensors[sum];
    if (!sameShape(desc.tensors[a], s) || !sameShape(desc.tensors[b], s)) continue;
    // The Mean reads the operands where the Add did: they must hold their values there.
    if (!use[size_t(a)].readyBefore(m) || !use[size_t(b)].readyBefore(m) || a == sum || b == sum)
      continue;
    const int32_t out = mean[kFieldOut];
    // Skipped so the Mean never writes into a tensor it reads.
    if (out == a || out == b) continue;
    mean[kFieldIn0] = a;
    mean[kFieldIn1] = b;
    // Only marked here, so record indices such as lastRead stay valid for later Adds.
    dropped[size_t(m)] = true;
  }
  std::vector<OpRecord> fused;
  fused.reserve(ops.size());
  for (size_t k = 0; k < ops.size(); ++k)
    if (!dropped[k]) fused.push_back(ops[k]);
  return fused;
}
