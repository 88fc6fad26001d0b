// model_convert INPUT.tflite SYMBOL OUTPUT.cpp
// Writes the constant tables of one model as C++ source. The source is written
// to a temporary file of this run's own beside OUTPUT and renamed over it when
// whole (tools/file_output), so a failed run never leaves a half-written source.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/file_output/output_file.h"
#include "tools/model_file/converted_model.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: model_convert INPUT.tflite SYMBOL OUTPUT.cpp\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[3];
  struct stat st {};
  if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "model_convert: '%s' is not a regular file\n", input.c_str());
    return 1;
  }
  if (sameFile(input, output)) {
    std::fprintf(stderr, "model_convert: OUTPUT '%s' is the INPUT file\n", output.c_str());
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "model_convert: cannot open '%s'\n", input.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ConvertedModel model;
  std::string error;
  if (!convertModelFile(bytes.data(), bytes.size(), model, error)) {
    std::fprintf(stderr, "model_convert: %s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  const std::string source = modelSource(model, argv[2], input);
  // The build replaces its generated source on every conversion.
  OutputFile file;
  if (!beginOutputFile(file, output, &error) ||
      !writeOutputFile(file, source.data(), source.size(), &error) ||
      !commitOutputFile(file, Overwrite::Replace, &error)) {
    abandonOutputFile(file);
    std::fprintf(stderr, "model_convert: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
