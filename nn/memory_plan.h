// Where each tensor lives in a network's one arena. A liveness pass over the operator
// records lets a tensor reuse the storage of tensors that no later layer reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/model_format.h"

// The offset of a tensor that no layer reads or writes and that is not kept: it
// needs no storage (a folded activation's former input).
constexpr size_t kNoStorage = static_cast<size_t>(-1);

struct MemoryPlan {
  std::vector<size_t> offset;  // per tensor, in floats; 64-byte aligned, or kNoStorage
  size_t arenaFloats = 0;
  size_t tensorFloats = 0;  // the sum of all tensor sizes, for comparison
};

// Tensors in `keep` (the input and the outputs) get storage of their own, as do
// tensors that a run might not wholly overwrite before they are read: those never
// written, written twice, read before written, or written by an operator that fills
// only part of them (unknown codes, short Reshape or Concat sources). With shareStorage
// false every tensor gets storage of its own and keeps its values after the run.
MemoryPlan planMemory(const ModelDesc& desc, const std::vector<int32_t>& keep, bool shareStorage);

size_t elementCount(const TensorShape& s);

// The tensors a record reads, -1 for none: in0; in1 for Add, Mul and Concat, for a
// convolution given a residual and for a Mean given a second operand; a Mul's addend.
// Records of codes that do nothing read none.
struct RecordInputs {
  int32_t tensor[3];
};
RecordInputs recordInputs(const OpRecord& op);

// The records as the loader runs them, before any fusion: the fields that only fusion
// sets (a convolution's residual, a Mul's addend, a Mean's in1) hold -1 and activation
// codes other than Relu and Relu6 read none, whatever the file had there.
std::vector<OpRecord> unfusedRecords(const ModelDesc& desc);

// How the records use one tensor, for the passes that fold layers.
struct TensorUse {
  int reads = 0, writes = 0;
  int writer = -1;     // the record that writes it (the last one, if several)
  int firstRead = -1;  // the first record that reads it
  int lastRead = -1;   // the last record that reads it

  // Holds its final value from before record k on: written once, before k, or never
  // written at all (the input).
  bool readyBefore(int k) const { return writes == 0 || (writes == 1 && writer < k); }
};

// Per tensor of `desc`, its use by `records` (desc's own or a folded copy of them).
std::vector<TensorUse> tensorUses(const ModelDesc& desc, const std::vector<OpRecord>& records);
