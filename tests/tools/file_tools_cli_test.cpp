// vyr-nn and model_convert as a user runs them: inputs that never end or
// hold no numbers are refused at once, and a failed write leaves what was
// there before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/cli_run.h"

namespace {

class FileTools : public ::testing::Test {
 protected:
  void SetUp() override { scratch = clitest::makeScratch("vyr-file-tools"); }
  void TearDown() override { clitest::removeTree(scratch); }
  std::string scratch;
};

TEST_F(FileTools, VyrNnRefusesBadTensorInputsBeforeReadingThem) {
  // The face model's input: 1x128x128x3 floats.
  const size_t floats = 128 * 128 * 3;
  std::vector<float> values(floats, 0.5f);
  values[1234] = std::numeric_limits<float>::quiet_NaN();
  const std::string nan = scratch + "/nan.f32";
  clitest::writeText(nan, std::string(reinterpret_cast<const char*>(values.data()), floats * 4));
  values[1234] = std::numeric_limits<float>::infinity();
  const std::string inf = scratch + "/inf.f32";
  clitest::writeText(inf, std::string(reinterpret_cast<const char*>(values.data()), floats * 4));
  // Ten gigabytes that take no disk: read whole, this would exhaust memory.
  const std::string huge = scratch + "/huge.f32";
  const int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, 10LL << 30), 0);
  close(fd);
  mkfifo((scratch + "/fifo.f32").c_str(), 0644);
  symlink("/dev/zero", (scratch + "/zero.f32").c_str());
  mkdir((scratch + "/out").c_str(), 0755);
  clitest::writeText(scratch + "/out/boxes.f32", "an earlier result");

  struct Case {
    std::string input, message;
  } cases[] = {
      {nan, "NaN at float 1234"},
      {inf, "an infinite value at float 1234"},
      {huge, "holds 10737418240 bytes"},
      {scratch + "/fifo.f32", "not a regular file"},
      {scratch + "/zero.f32", "not a regular file"},
      {scratch + "/out/boxes.f32", "which this run writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto before = clitest::snapshot(scratch + "/out");
    const clitest::RunResult r = clitest::run(
        {VYR_NN_PATH, "run", "face", "--input", c.input, "--out", scratch + "/out"}, scratch);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(clitest::snapshot(scratch + "/out"), before);
  }
}

// bench times the network on a given input as run reads it, and says what to do when
// the input is unusable or could be meant for any of the models.
TEST_F(FileTools, VyrNnBenchTakesAnInputForOneModel) {
  const std::string photo = testsupport::dataFile("reference/cat.face.input.f32");
  const clitest::RunResult ok =
      clitest::run({VYR_NN_PATH, "bench", "face", "--runs", "2", "--input", photo}, scratch);
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.out.find("face      median"), std::string::npos) << ok.out;

  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{VYR_NN_PATH, "bench", "--input", photo}, "--input is for one model"},
      {{VYR_NN_PATH, "bench", "square", "--input", photo}, "holds 196608 bytes"},
      {{VYR_NN_PATH, "bench", "face", "--input"}, "--input needs a value"},
  };
  for (const auto& c : refused) {
    const clitest::RunResult r = clitest::run(c.args, scratch);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(FileTools, FailedWritesLeaveTheEarlierResult) {
  clitest::TinyDisk disk = clitest::makeTinyDisk(scratch + "/tiny", 16);
  // What an earlier run left; a failed run must not touch it.
  for (const char* name : {"mask.f32", "mask.png", "model.cpp"})
    clitest::writeText(disk.dir + "/" + name, "an earlier result\n");
  const auto before = clitest::snapshot(disk.dir);
  struct Case {
    std::vector<std::string> argv;
  } cases[] = {
      // 256x256 floats are 256 KiB: the disk holds a fraction.
      {{VYR_NN_PATH, "run", "square", "--input",
        testsupport::dataFile("reference/hopper.square.input.png"), "--out", disk.dir}},
      {{VYR_MODEL_CONVERT_PATH, VYR_MODEL_DIR "/face_detection_short_range.tflite", "kFace",
        disk.dir + "/model.cpp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const clitest::RunResult r = clitest::run(c.argv, scratch, disk.fileSizeLimit);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::snapshot(disk.dir), before);
  }
  clitest::removeTinyDisk(disk);
}

TEST_F(FileTools, ModelConvertRefusesToWriteOverItsInput) {
  const std::string model = scratch + "/model.tflite";
  clitest::writeText(model,
                     testsupport::readText(VYR_MODEL_DIR "/face_detection_short_range.tflite"));
  const auto before = clitest::snapshot(scratch);
  symlink(model.c_str(), (scratch + "/link.cpp").c_str());
  const clitest::RunResult r =
      clitest::run({VYR_MODEL_CONVERT_PATH, model, "kFace", scratch + "/link.cpp"}, scratch);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("is the INPUT file"), std::string::npos) << r.err;
  unlink((scratch + "/link.cpp").c_str());
  EXPECT_EQ(clitest::snapshot(scratch), before);
}

}  // namespace
