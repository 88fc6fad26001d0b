// The three published networks, converted at build time from third_party/models.
#pragma once

#include "nn/model_format.h"

extern const ModelDesc kSegmentationModel;           // 1x256x256x3 -> 1x256x256x1
extern const ModelDesc kLandscapeSegmentationModel;  // 1x144x256x3 -> 1x144x256x1
extern const ModelDesc kFaceDetectionModel;  // 1x128x128x3 -> boxes 1x1x896x16, scores 1x1x896x1
