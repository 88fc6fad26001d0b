#pragma once
// The interface through which the plugin drives its one effect. All but
// construction and destruction run on the host's GL thread; destruction never
// touches GL, deinitGL releases.

struct FrameContext;

namespace fx {

class Effect {
 public:
  virtual ~Effect() = default;
  virtual bool initGL() = 0;
  virtual void deinitGL() = 0;
  virtual void draw(const FrameContext& ctx) = 0;
  // Asked before analysis on every drawn frame; false skips it.
  virtual bool wantsSubject(const float* params) = 0;
  // The first drawn frame after one or more bypassed frames.
  virtual void onResume() = 0;
};

}  // namespace fx
