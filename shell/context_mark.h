#pragma once
// A mark an instance leaves in the GL context it makes its objects on, so it
// can tell that context from a later one at the same handle (a host that
// remade its context after a display change may get the old handle back,
// with its own objects under our old names). Vertex arrays are never shared,
// so a share group does not carry the mark either.
#include <cstdint>

struct ContextMark {
  uint32_t vertexArray = 0;
  uint32_t stamp = 0;  // the attribute divisor that marks it, unique per mark

  // On the current context. Leaves the vertex array binding as it was.
  bool create();
  // True when the current context holds this mark. Asks only for state the
  // driver keeps on the calling thread (no read-back, no stall), makes no GL
  // error and leaves the vertex array binding as it was.
  bool isCurrent() const;
  // Only on the context that holds the mark.
  void release();
};
