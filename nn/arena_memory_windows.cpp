// The Windows form: committed pages, zero-filled by the system.
#include <windows.h>

#include <new>

#include "nn/arena_memory.h"

void ArenaRelease::operator()(float* p) const {
  // MEM_RELEASE needs size 0 and frees the whole region, so the recorded byte count is not used
  // here.
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

ArenaMemory allocateArena(size_t floats) {
  // Zero floats still ask for one byte, since a zero size would fail.
  const size_t bytes = floats > 0 ? floats * sizeof(float) : 1;
  void* p = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return ArenaMemory(static_cast<float*>(p), ArenaRelease{bytes});
}
