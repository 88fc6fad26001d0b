// Output files of a run, written into a private folder inside the output
// folder and moved in together at the end (tools/file_output): a failed run
// leaves what was there before untouched.
#pragma once

#include <string>
#include <vector>

#include "nn/tensor_buffer.h"
#include "tools/file_output/output_file.h"

// The names a run writes, checked against the input before anything is done.
bool outputWouldReplaceInput(const std::string& input, const std::string& dir,
                             const std::vector<std::string>& names, std::string& error);
bool stageFloats(OutputFolder& out, const std::string& name, const TensorBuffer& v,
                 std::string& error);
bool stageGrayPng(OutputFolder& out, const std::string& name, const unsigned char* pixels,
                  int width, int height, std::string& error);
bool stageText(OutputFolder& out, const std::string& name, const std::string& text,
               std::string& error);
