#include "nn/add_fusion.h"

#include <algorithm>

#include "nn/memory_plan.h"

namespace {

bool sameSize(const ModelDesc& d, int32_t a, int32_t b) {
  return elementCount(d.tensors[a]) == elementCount(d.tensors[b]);
}

// The producer then writes the sum with the geometry it had for its own output.
bool sameShape(const ModelDesc& d, int32_t a, int32_t b) {
  const TensorShape &x = d.tensors[a], &y = d.tensors[b];
  return x.n == y.n && x.h == y.h && x.w == y.w && x.c == y.c;
}

// A Pad that only appends zero channels: its output is its input, channel for
// channel, then zeros.
bool padsChannelsOnly(const ModelDesc& d, const OpRecord& op) {
  const int32_t* f = op.field;
  const TensorShape& in = d.tensors[f[kFieldIn0]];
  const TensorShape& out = d.tensors[f[kFieldOut]];
  return f[kFieldCode] == kOpPad && f[kFieldPadTop] == 0 && f[kFieldPadLeft] == 0 &&
         f[kFieldPadFront] == 0 && in.n == out.n && in.h == out.h && in.w == out.w && in.c <= out.c;
}

}  // namespace

std::vector<OpRecord> fuseAdds(const ModelDesc& desc, const std::vector<int32_t>& keep) {
  std::vector<OpRecord> ops(desc.ops, desc.ops + desc.opCount);
  const std::vector<TensorUse> use = tensorUses(desc, ops);
  const auto kept = [&](int32_t t) { return std::find(keep.begin(), keep.end(), t) != keep.end(); };
  // Made by one record, read by one record only, and nobody else needs it.
  const auto madeOnlyFor = [&](int32_t t) {
    const TensorUse& u = use[size_t(t)];
    return u.writes == 1 && u.reads == 1 && !kept(t);
  };

  std::vector<bool> dropped(ops.size());
  for (int m = 0; m < desc.opCount; ++m) {
    const int32_t* add = ops[size_t(m)].field;
    if (add[kFieldCode] != kOpAdd) continue;
    const int32_t sum = add[kFieldOut];
    // The sum may be written earlier only if nothing reads it before the Add.
    const TensorUse& sumUse = use[size_t(sum)];
    if (sumUse.writes != 1 || (sumUse.firstRead >= 0 && sumUse.firstRead <= m)) continue;
    if (!sameSize(desc, add[kFieldIn0], sum) || !sameSize(desc, add[kFieldIn1], sum)) continue;
    for (int side = 0; side < 2; ++side) {
      const int32_t made = add[side == 0 ? kFieldIn0 : kFieldIn1];
      const int32_t other = add[side == 0 ? kFieldIn1 : kFieldIn0];
      if (made == other || !madeOnlyFor(made) || !sameShape(desc, made, sum)) continue;
      const int k = use[size_t(made)].writer;
      int32_t* producer = ops[size_t(k)].field;
      if (k >= m || dropped[size_t(k)]) continue;
      // The producer's own activation comes before the sum, the Add's after it; one
      // record holds one of them.
      const int32_t own = producer[kFieldActivation];
      if (own != kActNone && add[kFieldActivation] != kActNone) continue;
      const bool convolution =
          producer[kFieldCode] == kOpConv2D || producer[kFieldCode] == kOpDepthwiseConv2D;
      if (convolution && producer[kFieldResidual] < 0) {
        int32_t residual = other;
        int pad = -1;
        const int j = use[size_t(other)].writer;
        if (j >= 0 && madeOnlyFor(other) && padsChannelsOnly(desc, ops[size_t(j)]) &&
            !dropped[size_t(j)]) {
          residual = ops[size_t(j)].field[kFieldIn0];
          pad = j;
        }
        const TensorShape& r = desc.tensors[residual];
        const TensorShape& s = desc.tensors[sum];
        if (!use[size_t(residual)].readyBefore(k) || residual == sum || r.h != s.h || r.w != s.w ||
            r.c > s.c || (pad < 0 && r.c != s.c) || producer[kFieldIn0] == sum)
          continue;
        producer[kFieldResidual] = residual;
        if (pad >= 0) dropped[size_t(pad)] = true;
        producer[kFieldActivation] =
            own != kActNone ? (own | kActBeforeResidual) : add[kFieldActivation];
      } else if (producer[kFieldCode] == kOpMul && own == kActNone && producer[kFieldAddend] < 0) {
        if (!use[size_t(other)].readyBefore(k) || other == sum || producer[kFieldIn0] == sum ||
            producer[kFieldIn1] == sum)
          continue;
        producer[kFieldAddend] = other;
        producer[kFieldActivation] = add[kFieldActivation];
      } else {
        continue;
      }
      producer[kFieldOut] = sum;
      dropped[size_t(m)] = true;
      break;
    }
  }
  std::vector<OpRecord> fused;
  fused.reserve(ops.size());
  for (size_t k = 0; k < ops.size(); ++k)
    if (!dropped[k]) fused.push_back(ops[k]);
  return fused;
}
