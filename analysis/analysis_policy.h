#pragma once
// When a frame's person mask is found. Live: frames go to the worker at most
// 30 times a second and each frame draws with the newest result, a few frames
// late, never waiting. FrameExact: every frame goes to the worker and its own
// result is awaited before it is drawn, so the same frames give the same
// output whatever the machine's speed (file renders).
enum class AnalysisPolicy {
  Live,
  FrameExact,
};
