// The single most confident face of one detector run, decoded with the analysis
// worker's rule: sigmoid of the clamped logit above 0.5, earliest anchor on ties.
#pragma once

struct FaceBox {
    bool found = false;
    int anchor = -1;
    float score = 0.0f;           // probability
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // crop units, y down
};

FaceBox bestFace(const float* boxes, const float* scores);  // 896x16 regressors, 896 logits
