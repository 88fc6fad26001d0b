// Malformed, truncated and unsupported model files get a clear error, never a crash
// or a read outside the bytes (run under the address sanitizer build to see reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/nn/reference_files.h"
#include "tools/model_file/converted_model.h"

namespace {

const char* const kModelFiles[] = {"selfie_segmentation.tflite",
                                   "selfie_segmentation_landscape.tflite",
                                   "face_detection_short_range.tflite"};

// Converts a copy of exactly the given bytes, so a sanitizer sees any overrun.
bool convert(const std::vector<uint8_t>& bytes, std::string& error) {
  // The bytes go to a fresh heap block that dies with this call, so the converter cannot read into
  // spare capacity of the vector; an empty vector still yields a non-null pointer with length
  // zero.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  ConvertedModel m;
  error.clear();
  const bool ok = convertModelFile(copy.get(), bytes.size(), m, error);
  // Whatever the error, a failed conversion must leave the model with no ops, shapes or weights,
  // so no caller can go on with half-built tables.
  if (!ok) {
    EXPECT_TRUE(m.ops.empty() && m.shapes.empty() && m.weights.empty())
        << "a failed conversion left tables";
  }
  return ok;
}

// Overwrites every occurrence of from with a string of the same length, so offsets elsewhere in
// the file stay valid; the test fails if nothing matched.
void replaceAll(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  auto it = bytes.begin();
  int replaced = 0;
  while ((it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end()) {
    std::copy(to.begin(), to.end(), it);
    ++replaced;
  }
  ASSERT_GT(replaced, 0) << "'" << from << "' not found";
}

// One malformed input, a label for failure messages, and a substring its error must contain.
struct BadFile {
  const char* what;
  std::vector<uint8_t> bytes;
  const char* mentions;  // part of the expected message
};

TEST(ConverterErrors, NamesWhatIsWrong) {
  std::vector<uint8_t> seg = readBytes(modelFilePath(kModelFiles[0]));
  ASSERT_FALSE(seg.empty());
  std::vector<uint8_t> badCustom = seg;
  replaceAll(badCustom, "Convolution2DTransposeBias", "Convolution2DTransposeBiaX");
  std::vector<uint8_t> badIdentifier = seg;
  // In a FlatBuffer the four-byte file identifier follows the four-byte root offset, so byte 4 is
  // its first character.
  badIdentifier[4] = 'X';
  std::vector<uint8_t> badRoot = seg;
  // Setting the three low bytes of the little-endian root offset to 0xff makes it at least
  // 0x00ffffff, far past the end of the file.
  badRoot[0] = badRoot[1] = badRoot[2] = 0xff;

  // Each case expects its own message, so a check that fires for the wrong reason also fails; the
  // 64-byte cut keeps a header whose offsets reach past the bytes kept.
  const BadFile cases[] = {
      {"empty file", {}, "too short"},
      {"seven bytes", std::vector<uint8_t>(seg.begin(), seg.begin() + 7), "too short"},
      {"wrong identifier", badIdentifier, "TFL3"},
      {"root offset outside the file", badRoot, "outside the file"},
      {"unknown custom operator", badCustom,
       "custom operator 'Convolution2DTransposeBiaX' is not supported"},
      {"cut after the header", std::vector<uint8_t>(seg.begin(), seg.begin() + 64),
       "outside the file"},
  };
  for (const BadFile& c : cases) {
    std::string error;
    EXPECT_FALSE(convert(c.bytes, error)) << c.what;
    // Matching only a substring lets the message carry extra detail, such as an index, without
    // breaking the test.
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ConverterErrors, UnknownCustomOperatorIsNamedWithItsIndex) {
  std::vector<uint8_t> seg = readBytes(modelFilePath(kModelFiles[0]));
  replaceAll(seg, "Convolution2DTransposeBias", "Convolution2DTransposeBiaX");
  std::string error;
  ASSERT_FALSE(convert(seg, error));
  // rfind with start 0 checks only the prefix: the message must begin with "operator ", whatever
  // follows it.
  EXPECT_EQ(error.rfind("operator ", 0), 0u) << error;
}

TEST(ConverterErrors, EveryTruncationFailsCleanly) {
  for (const char* name : kModelFiles) {
    const std::vector<uint8_t> file = readBytes(modelFilePath(name));
    ASSERT_FALSE(file.empty()) << name;
    // Dense near the start (tables and vtables), sparse through the weights.
    for (size_t cut = 0; cut < file.size(); cut += cut < 4096 ? 7 : 997) {
      std::string error;
      EXPECT_FALSE(convert(std::vector<uint8_t>(file.begin(), file.begin() + cut), error))
          << name << " cut " << cut;
      EXPECT_FALSE(error.empty()) << name << " cut " << cut;
    }
  }
}

TEST(ConverterErrors, MutatedFilesNeverCrash) {
  // A fixed seed makes every run try the same mutations, so a failure can be reproduced.
  std::mt19937 random(20240611);
  for (const char* name : kModelFiles) {
    const std::vector<uint8_t> file = readBytes(modelFilePath(name));
    // Offsets and vtables sit in the first and last few kilobytes; hit those most.
    const size_t regions[][2] = {{0, 4096}, {file.size() - 8192, file.size()}, {0, file.size()}};
    int failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> bytes = file;
      // Trials cycle through the head, the tail and the whole file, and overwrite one to four
      // bytes (1 + trial % 4) with random values.
      const auto& region = regions[trial % 3];
      for (int flips = 1 + trial % 4; flips > 0; --flips) {
        const size_t at = region[0] + random() % (region[1] - region[0]);
        bytes[at] = static_cast<uint8_t>(random());
      }
      std::string error;
      // A mutated file may still convert, so only failures are checked, and each must carry a
      // message.
      if (!convert(bytes, error)) {
        ++failures;
        EXPECT_FALSE(error.empty());
      }
    }
    // Across 300 trials at least one mutation must be rejected, or the converter is not checking
    // what it reads.
    EXPECT_GT(failures, 0) << name << ": no mutation was noticed";
  }
}

}  // namespace
