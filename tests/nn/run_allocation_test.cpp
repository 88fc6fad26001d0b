// A run allocates nothing: every buffer exists from load on. Counts every global
// allocation in this test binary and checks that run() adds none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "nn/kernel_level.h"
#include "nn/models/embedded_models.h"
#include "nn/neural_net.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
// The nothrow form too (std::stable_sort's buffer comes from it): a library's
// new paired with our delete would mix two allocators.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

TEST(Run, AllocatesNothingAtAnyKernelLevel) {
  for (const ModelDesc* desc :
       {&kSegmentationModel, &kLandscapeSegmentationModel, &kFaceDetectionModel}) {
    NeuralNet net;
    const long beforeLoad = allocations.load();
    net.load(*desc);
    ASSERT_GT(allocations.load() - beforeLoad, 0) << "the counter does not see allocations";
    for (int level = 0; level <= static_cast<int>(supportedKernelLevel()); ++level) {
      setKernelLevel(static_cast<KernelLevel>(level));
      const long before = allocations.load();
      net.run();
      EXPECT_EQ(allocations.load() - before, 0)
          << "model with " << desc->opCount << " operators, level " << level;
    }
  }
  setKernelLevel(supportedKernelLevel());
}

}  // namespace
