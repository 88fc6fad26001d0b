// The fuzz targets' inputs as tests: every input a fuzzer ever crashed on
// (kept in fuzz_cases/), fixed pseudo-random code sequences, and the real
// models truncated and mutated.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/fuzz_inputs.h"
#include "tests/support/test_files.h"
#include "tools/model_file/converted_model.h"

namespace {

using testsupport::readBytes;

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

const char* const kModels[] = {"face_detection_short_range.tflite", "selfie_segmentation.tflite",
                               "selfie_segmentation_landscape.tflite"};

std::vector<uint8_t> model(const char* name) {
  return readBytes(std::string(VYR_MODELS_DIR) + "/" + name);
}

TEST(FuzzReplay, PlugMainCrashInputsRunClean) {
  for (const std::string& path : filesIn(std::string(VYR_FUZZ_CASES_DIR) + "/plugmain")) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = readBytes(path);
    runPlugMainInput(bytes.data(), bytes.size());
  }
}

TEST(FuzzReplay, PlugMainRandomCodeSequencesRunClean) {
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(64 + random() % 1024);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    runPlugMainInput(bytes.data(), bytes.size());
  }
}

TEST(FuzzReplay, ModelReaderCrashInputsGiveAModelOrAnError) {
  for (const std::string& path : filesIn(std::string(VYR_FUZZ_CASES_DIR) + "/model_reader")) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = readBytes(path);
    runModelReaderInput(bytes.data(), bytes.size());
  }
}

TEST(FuzzReplay, TruncatedModelsAreRefusedWithAMessage) {
  for (const char* name : kModels) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = model(name);
    ASSERT_FALSE(whole.empty());
    ConvertedModel converted;
    std::string error;
    ASSERT_TRUE(convertModelFile(whole.data(), whole.size(), converted, error)) << error;

    // Every short length, then lengths spread over the whole file.
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 64; ++n) lengths.push_back(n);
    for (size_t k = 1; k < 64; ++k) lengths.push_back(whole.size() * k / 64);
    lengths.push_back(whole.size() - 1);
    for (size_t n : lengths) {
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
      error.clear();
      EXPECT_FALSE(convertModelFile(part.data(), part.size(), converted, error)) << n << " bytes";
      EXPECT_FALSE(error.empty()) << n << " bytes";
    }
  }
}

TEST(FuzzReplay, MutatedModelsGiveAModelOrAnError) {
  std::mt19937 random(11);
  for (const char* name : kModels) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = model(name);
    ASSERT_FALSE(whole.empty());
    for (int i = 0; i < 60; ++i) {
      std::vector<uint8_t> bytes = whole;
      // Most of the structure sits in the first and last few kilobytes.
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int c = 0; c < changes; ++c) {
        const size_t span = random() % 2 ? 4096 : bytes.size();
        size_t at = random() % span;
        if (random() % 2) at = bytes.size() - 1 - at % bytes.size();
        bytes[at % bytes.size()] = static_cast<uint8_t>(random());
      }
      runModelReaderInput(bytes.data(), bytes.size());
    }
  }
}

}  // namespace
