#pragma once
#include <cstdint>

// A sampler object of our own, bound on the unit that reads a host's texture:
// the host's filter, wrap and mipmap settings stay on its texture, untouched,
// and do not reach our lookups. Linear filtering, clamped to the edge, no
// mipmaps. 0 when empty.
struct Sampler {
  uint32_t id = 0;

  // False when GL reports an error; the sampler is then empty.
  bool create();
  void release();
};
