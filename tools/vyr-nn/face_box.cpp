/*
 * Picks the single most confident face from one detector run's 896 logits and 896×16 regressors.
 * Each logit is clamped and passed through a sigmoid. A candidate must beat the running best,
 * which starts at 0.5. Only when it does is its anchor centre looked up and its box decoded around
 * that centre.
 */
#include "tools/vyr-nn/face_box.h"

#include <cmath>

namespace {

constexpr int kAnchors = 896;

// Anchor centres: 16x16 cells with two anchors each, then 8x8 cells with six.
void anchorCentre(int k, float& x, float& y) {
    // The first 512 anchors fill the 16×16 grid, two per cell, and the remaining 384 fill the 8×8
    // grid, six per cell. For example, k=3 gives cell 1 and the centre (0.09375, 0.03125); k=513
    // gives cell 0 of the 8×8 grid and the centre (0.0625, 0.0625).
    const int grid = k < 512 ? 16 : 8;
    const int cell = k < 512 ? k / 2 : (k - 512) / 6;
    x = (static_cast<float>(cell % grid) + 0.5f) / static_cast<float>(grid);
    y = (static_cast<float>(cell / grid) + 0.5f) / static_cast<float>(grid);
}

}  // namespace

FaceBox bestFace(const float* boxes, const float* scores) {
    FaceBox best;
    float bestScore = 0.5f;
    for (int k = 0; k < kAnchors; ++k) {
        float s = scores[k];
        // The clamp keeps std::exp finite. A NaN logit passes through it unchanged and is then
        // skipped by the negated comparison below.
        s = s < -100.0f ? -100.0f : (s > 100.0f ? 100.0f : s);
        const float p = 1.0f / (1.0f + std::exp(-s));
        // The strict comparison means a probability of exactly 0.5 never counts, and on a tie the
        // earlier anchor is kept. If nothing qualifies, the default FaceBox with found=false is
        // returned.
        if (!(p > bestScore)) continue;
        bestScore = p;
        float ax, ay;
        anchorCentre(k, ax, ay);
        const float* reg = boxes + k * 16;
        const float cx = reg[0] * 0.0078125f + ax, cy = reg[1] * 0.0078125f + ay;
        const float w = reg[2] * 0.0078125f, h = reg[3] * 0.0078125f;
        best = FaceBox{true, k, p, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    }
    return best;
}
