// model_convert INPUT.tflite SYMBOL OUTPUT.cpp
// Writes the constant tables of one model as C++ source. The output is written to a
// temporary file and renamed, so a failed run never leaves a half-written source.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/model_file/converted_model.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: model_convert INPUT.tflite SYMBOL OUTPUT.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "model_convert: cannot open '%s'\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ConvertedModel model;
  std::string error;
  if (!convertModelFile(bytes.data(), bytes.size(), model, error)) {
    std::fprintf(stderr, "model_convert: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string source = modelSource(model, argv[2], argv[1]);
  const std::string temp = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "model_convert: cannot write '%s'\n", temp.c_str());
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "model_convert: cannot rename '%s' to '%s'\n", temp.c_str(), argv[3]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
