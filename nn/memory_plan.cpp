/*
 * Plans one float arena for a model's tensors. recordInputs and tensorUses tell which tensors each
 * record reads and writes, and unfusedRecords clears fusion-only fields and normalises activation
 * codes. planMemory gives each tensor a span from its first writing layer to its last use. Tensors
 * that must keep their storage for the whole run are marked. Tensors are then placed largest first
 * at the lowest offset free of every placed tensor whose span overlaps, so tensors with disjoint
 * spans share space.
 */
#include "nn/memory_plan.h"

#include <algorithm>

size_t elementCount(const TensorShape& s) {
  // n is widened first, so the product is formed in size_t.
  return static_cast<size_t>(s.n) * s.h * s.w * s.c;
}

RecordInputs recordInputs(const OpRecord& op) {
  const int32_t* f = op.field;
  RecordInputs r{{-1, -1, -1}};
  const int32_t code = f[kFieldCode];
  // Unknown codes read nothing: all three slots stay -1.
  if (code < 1 || code > kOpLastCode) return r;
  r.tensor[0] = f[kFieldIn0];
  if (code == kOpAdd || code == kOpMul || code == kOpConcat) r.tensor[1] = f[kFieldIn1];
  if ((code == kOpConv2D || code == kOpDepthwiseConv2D) && f[kFieldResidual] >= 0)
    r.tensor[1] = f[kFieldResidual];
  if (code == kOpMean && f[kFieldIn1] >= 0) r.tensor[1] = f[kFieldIn1];
  if (code == kOpMul && f[kFieldAddend] >= 0) r.tensor[2] = f[kFieldAddend];
  return r;
}

std::vector<TensorUse> tensorUses(const ModelDesc& desc, const std::vector<OpRecord>& records) {
  std::vector<TensorUse> use(static_cast<size_t>(desc.tensorCount));
  for (size_t k = 0; k < records.size(); ++k) {
    for (int32_t t : recordInputs(records[k]).tensor)
      if (t >= 0) {
        TensorUse& u = use[size_t(t)];
        ++u.reads;
        // firstRead is set once; lastRead moves to each later reading record.
        if (u.firstRead < 0) u.firstRead = static_cast<int>(k);
        u.lastRead = static_cast<int>(k);
      }
    TensorUse& out = use[size_t(records[k].field[kFieldOut])];
    ++out.writes;
    // With several writers this keeps the last.
    out.writer = static_cast<int>(k);
  }
  return use;
}

std::vector<OpRecord> unfusedRecords(const ModelDesc& desc) {
  std::vector<OpRecord> records(desc.ops, desc.ops + desc.opCount);
  for (OpRecord& op : records) {
    int32_t* f = op.field;
    const int32_t code = f[kFieldCode];
    if (code == kOpConv2D || code == kOpDepthwiseConv2D) f[kFieldResidual] = -1;
    if (code == kOpMul) f[kFieldAddend] = -1;
    if (code == kOpMean) f[kFieldIn1] = -1;
    // A file's activation codes are none, Relu and Relu6; any other value means none.
    const bool activationField = code == kOpConv2D || code == kOpDepthwiseConv2D ||
                                 code == kOpAveragePool2D || code == kOpMaxPool2D ||
                                 code == kOpAdd || code == kOpMul;
    // An activation of, say, 7 on an Add becomes kActNone.
    if (activationField && f[kFieldActivation] != kActRelu && f[kFieldActivation] != kActRelu6)
      f[kFieldActivation] = kActNone;
    // A TransposeConv2D has none in a file: only the loader folds one in.
    if (code == kOpTransposeConv2D) f[kFieldActivation] = kActNone;
  }
  return records;
}

namespace {

constexpr size_t kAlignFloats = 16;  // 64 bytes: whole cache lines, aligned vectors
// Later than any layer index, so a span ending here overlaps every other span.
constexpr int kForever = 1 << 30;

// Whether an operator of this record surely writes every element of its output
// (the guards of the element-wise and structural operators write nothing or part).
bool overwritesWholeOutput(const ModelDesc& d, const OpRecord& op) {
  const int32_t* f = op.field;
  const TensorShape& in = d.tensors[f[kFieldIn0]];
  const TensorShape& out = d.tensors[f[kFieldOut]];
  const size_t inSize = elementCount(in), outSize = elementCount(out);
  switch (f[kFieldCode]) {
    case kOpConv2D:
    case kOpDepthwiseConv2D:
    case kOpTransposeConv2D:
    case kOpAdd:
    case kOpMul:
    case kOpPad:
      return true;
    case kOpHardSwish:
    case kOpRelu:
    case kOpRelu6:
    case kOpSigmoid:
    case kOpReshape:
      // These write min(in, out) floats or fewer, so they cover the output only when the input has
      // at least as many.
      return inSize >= outSize;
    case kOpMean:
      // Mean writes in.c values, so an output of at most in.c floats is covered.
      return in.c >= 1 && outSize <= static_cast<size_t>(in.c);
    case kOpAveragePool2D:
    case kOpMaxPool2D:
      return out.h >= 1 && out.w >= 1 && in.c >= 1 &&
             outSize == static_cast<size_t>(out.h) * out.w * in.c;
    case kOpResize:
      return outSize == static_cast<size_t>(out.h) * out.w * in.c;
    case kOpConcat: {
      const size_t other = elementCount(d.tensors[f[kFieldIn1]]);
      if (f[kFieldConcatAxis] != 3) return inSize + other >= outSize;
      const size_t c0 = static_cast<size_t>(in.c),
                   c1 = static_cast<size_t>(d.tensors[f[kFieldIn1]].c);
      // Mirrors concat's guard: with inSize 8, c0 2 and c1 3, four pixels write 4 * 5 = 20 floats.
      return c0 >= 1 && inSize >= c0 && (inSize / c0) * (c0 + c1) >= outSize;
    }
    default:
      return false;  // unknown codes leave their output as it was
  }
}

bool known(int32_t code) {
  return code >= 1 && code <= kOpLastCode;
}

struct Lifetime {
  int first = -1, last = -1;  // layer that writes it, last layer that reads it
  int writes = 0;
  bool own = false;  // storage of its own, live for the whole run
  size_t size = 0, offset = 0;
};

size_t aligned(size_t floats) {
  // Rounds up to 16 floats: 17 becomes 32 and 0 stays 0.
  return (floats + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
}

}  // namespace

MemoryPlan planMemory(const ModelDesc& desc, const std::vector<int32_t>& keep, bool shareStorage) {
  const size_t count = static_cast<size_t>(desc.tensorCount);
  std::vector<Lifetime> life(count);
  MemoryPlan plan;
  for (size_t t = 0; t < count; ++t) {
    life[t].size = elementCount(desc.tensors[t]);
    plan.tensorFloats += life[t].size;
  }
  for (int32_t k = 0; k < desc.opCount; ++k) {
    const int32_t* f = desc.ops[k].field;
    if (!known(f[kFieldCode])) {
      // Own storage keeps the arena's zero fill from being overwritten by another tensor.
      life[size_t(f[kFieldOut])].own = true;  // keeps its zero fill
      continue;
    }
    const auto read = [&](int32_t t) {
      Lifetime& l = life[size_t(t)];
      // Read before any layer wrote it, so its contents must survive from the start.
      if (l.first < 0) l.own = true;  // read before any layer wrote it
      l.last = k;
    };
    for (int32_t t : recordInputs(desc.ops[k]).tensor)
      if (t >= 0) read(t);
    Lifetime& out = life[size_t(f[kFieldOut])];
    // A second writer or a partial write needs earlier contents kept in place.
    if (++out.writes > 1 || !overwritesWholeOutput(desc, desc.ops[k])) out.own = true;
    if (out.first < 0) out.first = k;
    // max keeps the span's end at its latest use, read or write.
    out.last = std::max(out.last, k);
  }
  std::vector<bool> kept(count);
  for (int32_t t : keep)
    if (t >= 0 && size_t(t) < count) life[size_t(t)].own = true, kept[size_t(t)] = true;
  // Named by no record at all, whatever its code.
  std::vector<bool> untouched(count, shareStorage);
  // Any tensor named by a record, or kept, gets storage; with shareStorage off none is left
  // untouched.
  for (int32_t k = 0; k < desc.opCount; ++k) {
    const int32_t* f = desc.ops[k].field;
    for (int32_t t : {f[kFieldIn0], f[kFieldOut]})
      if (t >= 0 && size_t(t) < count) untouched[size_t(t)] = false;
    for (int32_t t : recordInputs(desc.ops[k]).tensor)
      if (t >= 0 && size_t(t) < count) untouched[size_t(t)] = false;
  }
  for (size_t t = 0; t < count; ++t)
    if (kept[t]) untouched[t] = false;
  for (Lifetime& l : life) {
    // Without sharing, or never written by a known operator, a tensor gets its own storage.
    if (!shareStorage || l.first < 0) l.own = true;
    // Own tensors span -1 to kForever, so nothing else reuses their space.
    if (l.own) l.first = -1, l.last = kForever;
  }

  // Largest first; each takes the lowest offset clear of every placed tensor whose
  // lifetime meets its own.
  std::vector<size_t> order(count);
  for (size_t t = 0; t < count; ++t) order[t] = t;
  // A stable sort keeps index order among equal sizes, making the placement repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return life[a].size > life[b].size; });
  std::vector<size_t> placed;
  for (size_t t : order) {
    if (untouched[t]) continue;
    Lifetime& l = life[t];
    std::vector<std::pair<size_t, size_t>> taken;  // [begin, end) of conflicting tensors
    for (size_t p : placed)
      if (life[p].first <= l.last && l.first <= life[p].last)
        taken.emplace_back(life[p].offset, life[p].offset + aligned(life[p].size));
    std::sort(taken.begin(), taken.end());
    size_t offset = 0;
    for (const auto& [begin, end] : taken) {
      // First fit over conflicts sorted by begin: with taken [0,32) and [64,96) and a 32-float
      // tensor, offset moves to 32, then 32 + 32 <= 64 stops the scan.
      if (offset + aligned(l.size) <= begin) break;
      offset = std::max(offset, end);
    }
    l.offset = offset;
    plan.arenaFloats = std::max(plan.arenaFloats, offset + aligned(l.size));
    placed.push_back(t);
  }
  plan.offset.resize(count);
  // Untouched tensors get kNoStorage in place of an offset.
  for (size_t t = 0; t < count; ++t) plan.offset[t] = untouched[t] ? kNoStorage : life[t].offset;
  return plan;
}
