/*
 * Maps private anonymous pages, which the kernel zero-fills, and unmaps them with the byte count
 * recorded in the deleter.
 */
#include <sys/mman.h>

#include <new>

#include "nn/arena_memory.h"

void ArenaRelease::operator()(float* p) const {
  if (p) munmap(p, bytes);
}

ArenaMemory allocateArena(size_t floats) {
  // mmap rejects a zero length, so zero floats map one byte.
  const size_t bytes = floats > 0 ? floats * sizeof(float) : 1;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return ArenaMemory(static_cast<float*>(p), ArenaRelease{bytes});
}
