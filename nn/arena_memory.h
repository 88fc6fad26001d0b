// Storage for a network's arena, taken straight from the system: freed, it goes
// back at once. From the C heap a freed arena may stay resident (the allocator
// keeps large blocks once it has seen one freed), and a network released to
// save memory would save nothing.
#pragma once

#include <cstddef>
#include <memory>

struct ArenaRelease {
  size_t bytes = 0;
  void operator()(float* p) const;
};
using ArenaMemory = std::unique_ptr<float[], ArenaRelease>;

// Zero-filled, aligned to at least 64 bytes. Throws std::bad_alloc on failure.
ArenaMemory allocateArena(size_t floats);
