// Turning an input file into a network input tensor.
#pragma once

#include <string>
#include <vector>

struct InputRequest {
  std::string path;
  int height, width;  // the model's input size
  bool faceRange;     // bytes to [-1, 1] (face) instead of [0, 1] (segmentation)
  bool exactSize;     // refuse images of any other size
};

// Fills `tensor` (height*width*3 floats, NHWC, row 0 = top). On failure `error`
// says what was wrong and how to do it right.
bool loadInputTensor(const InputRequest& request, std::vector<float>& tensor, std::string& error);
