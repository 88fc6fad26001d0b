// Both tools' results on disk as users meet them: names as typed (a '%', a
// name at the file system's limit), the mode of a written or replaced file, a
// link kept working, a sequence or a folder that is one result, limits and
// stops that leave nothing behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/tools/cli_run.h"

namespace {

using clitest::RunResult;

struct Size {
  int width = 0, height = 0;
};

Size pngSize(const std::string& path) {
  Size s;
  int channels = 0;
  if (!stbi_info(path.c_str(), &s.width, &s.height, &channels)) return Size();
  return s;
}

int modeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names under a folder and one level below that a run keeps to itself.
std::vector<std::string> temporariesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : testsupport::namesIn(folder)) {
    if (name.find(".partial-") != std::string::npos) found.push_back(name);
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      for (const std::string& inner : testsupport::namesIn(path))
        if (inner.find(".partial-") != std::string::npos) found.push_back(name + "/" + inner);
  }
  return found;
}

// Runs argv under a shell limit ("-f 16": files of at most 16 blocks; "-v N":
// N KiB of address space) with the signals' default actions, as a user's
// shell would run it.
RunResult runLimited(const std::string& limit, std::vector<std::string> argv,
                     const std::string& scratch) {
  argv.insert(argv.begin(), {"sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""});
  return clitest::run(argv, scratch);
}

class OutputRules : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(022);
    scratch = clitest::makeScratch("vyr-output-rules");
    dir = scratch + "/d";
    mkdir(dir.c_str(), 0755);
    ramp = scratch + "/ramp.png";
    clitest::writeRampPng(ramp, 64, 36);
    clip = scratch + "/clip.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10", "-frames:v", "10",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", clip}));
  }
  void TearDown() override { clitest::removeTree(scratch); }
  bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    return clitest::run(args, scratch).exitCode == 0;
  }
  RunResult render(std::vector<std::string> args) {
    args.insert(args.begin(), VYR_RENDER_PATH);
    args.insert(args.end(), {"--settle", "0", "--fast", "--quiet"});
    return clitest::run(args, scratch);
  }
  std::string scratch, dir, ramp, clip;
};

// A '%' in a picture's name is part of the name, on the way in and out, and
// any name the file system takes can be written.
TEST_F(OutputRules, NamesAreTakenAsTyped) {
  // Files a sequence pattern "pic%03d.png" would read in place of the picture.
  clitest::writeRampPng(dir + "/pic001.png", 32, 18);
  clitest::writeRampPng(dir + "/pic002.png", 32, 18);
  clitest::writeText(dir + "/pic%03d.png", testsupport::readText(ramp));
  const std::string longName(251, 'n');
  struct Case {
    std::string input, output;
    int width, height;  // of the output
  } cases[] = {
      {"pic%03d.png", "out.png", 64, 36},
      {"pic%03d.png", "100%.png", 64, 36},
      {"pic%03d.png", "100%%.png", 64, 36},
      {"pic%03d.png", longName + ".png", 64, 36},         // 255 bytes
      {"$CLIP", "take_%03d.mp4", 64, 36},                 // a clip's name is a name
      {"$CLIP", std::string(251, 'c') + ".mp4", 64, 36},  // 255 bytes
      {"take%02d.mp4", "take.mp4", 64, 36},               // a clip read by descriptor
  };
  clitest::writeText(dir + "/take%02d.mp4", testsupport::readText(clip));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string input = c.input == "$CLIP" ? clip : dir + "/" + c.input;
    const RunResult r = render({input, "-o", dir + "/" + c.output});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (c.output.size() > 4 && c.output.compare(c.output.size() - 4, 4, ".mp4") == 0) {
      const RunResult p =
          clitest::run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                        "csv=p=0", "file:" + dir + "/" + c.output},
                       scratch);
      EXPECT_EQ(p.out, std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
    } else {
      const Size s = pngSize(dir + "/" + c.output);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
    }
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
    unlink((dir + "/" + c.output).c_str());
  }
  // The pattern-named picture onto its own pattern: a picture is not a
  // sequence, and the files the pattern would name are untouched.
  const auto before = clitest::snapshot(dir);
  const RunResult same = render({dir + "/pic%03d.png", "-o", dir + "/pic%03d.png", "-y"});
  EXPECT_EQ(same.exitCode, 2) << same.err;
  EXPECT_NE(same.err.find("is a picture"), std::string::npos) << same.err;
  EXPECT_EQ(clitest::snapshot(dir), before);
}

// A new file gets the usual mode (0644 under umask 022); a replaced one keeps
// its own; a link is written through and keeps working.
TEST_F(OutputRules, WrittenFilesHaveTheUsualModeAndReplacedOnesKeepTheirs) {
  struct Case {
    std::string input, output, frame;  // frame: the file to look at when it differs
  } cases[] = {
      {ramp, "p.png", "p.png"},
      {clip, "c.mp4", "c.mp4"},
      {clip, "s_%02d.png", "s_01.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string file = dir + "/" + c.frame;
    RunResult r = render({c.input, "-o", dir + "/" + c.output});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(modeOf(file), 0644);

    chmod(file.c_str(), 0600);
    r = render({c.input, "-o", dir + "/" + c.output, "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(modeOf(file), 0600) << "a private file was made readable to others";
  }

  // -y onto a link: the link stays and leads to the new picture.
  const std::string target = scratch + "/target.png";
  clitest::writeText(target, "the old content\n");
  chmod(target.c_str(), 0640);
  symlink(target.c_str(), (dir + "/link.png").c_str());
  RunResult r = render({ramp, "-o", dir + "/link.png", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(isLink(dir + "/link.png"));
  EXPECT_EQ(pngSize(target).width, 64);
  EXPECT_EQ(modeOf(target), 0640);
  EXPECT_EQ(temporariesIn(scratch), std::vector<std::string>{});
  // Without -y a link is an existing file like any other.
  r = render({ramp, "-o", dir + "/link.png"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("exists; pass -y"), std::string::npos) << r.err;
  // A link that leads nowhere is refused, and stays as it was.
  symlink((scratch + "/nowhere/x.png").c_str(), (dir + "/dangling.png").c_str());
  r = render({ramp, "-o", dir + "/dangling.png", "-y"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
  EXPECT_TRUE(isLink(dir + "/dangling.png"));
}

// With -y a sequence replaces the earlier one whole: frames of the same
// pattern beyond the new last one go, other files stay. Without -y any frame
// of the pattern stops the run.
TEST_F(OutputRules, ASequenceReplacesALongerEarlierOneWhole) {
  for (int n = 1; n <= 15; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/seq_%02d.png", n);
    clitest::writeText(dir + name, "an earlier, longer run\n");
  }
  for (const char* other : {"seq_7.png", "seq_001.png", "seq_16.txt", "notes.txt"})
    clitest::writeText(dir + "/" + other, "not a frame of seq_%02d.png\n");
  RunResult r = render({clip, "-o", dir + "/seq_%02d.png", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> expected = {"seq_7.png", "seq_001.png", "seq_16.txt", "notes.txt"};
  for (int n = 1; n <= 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "seq_%02d.png", n);
    expected.insert(name);
    EXPECT_EQ(pngSize(dir + "/" + name).width, 64) << name;
  }
  EXPECT_EQ(testsupport::namesIn(dir), expected);

  // Frame 12 alone of an earlier run: without -y nothing is written.
  const std::string other = scratch + "/other";
  mkdir(other.c_str(), 0755);
  clitest::writeText(other + "/f_12.png", "an earlier run's frame\n");
  const auto before = clitest::snapshot(other);
  r = render({clip, "-o", other + "/f_%02d.png"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("f_12.png' exists; pass -y"), std::string::npos) << r.err;
  EXPECT_EQ(clitest::snapshot(other), before);
}

// A picture far beyond the memory limit is refused from its header: it is
// never decoded (here decoding would need more memory than the run may map).
TEST_F(OutputRules, LimitsAreCheckedBeforeThePictureIsDecoded) {
  // A 32000x32000 one-bit grey PNG of zeros: one deflate block with fixed
  // codes, a literal 0 and then "258 more of the same" until the end.
  const int side = 32000;
  const uint64_t raw = uint64_t(side) * (1 + side / 8);
  std::string deflate;
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t value, int length, bool huffman) {
    for (int i = 0; i < length; ++i) {
      const int bit = huffman ? (value >> (length - 1 - i)) & 1 : (value >> i) & 1;
      bits |= uint32_t(bit) << count;
      if (++count == 8) {
        deflate += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
  };
  put(1, 1, false);    // the last block
  put(1, 2, false);    // fixed codes
  put(0x30, 8, true);  // literal 0
  uint64_t left = raw - 1;
  for (; left >= 258; left -= 258) {
    put(0xC5, 8, true);  // length 258
    put(0, 5, true);     // distance 1
  }
  for (; left > 0; --left) put(0x30, 8, true);
  put(0, 7, true);  // end of block
  if (count) deflate += static_cast<char>(bits);
  const uint32_t adler = (uint32_t(raw % 65521) << 16) | 1;
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : type + data) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return be32(uint32_t(data.size())) + type + data + be32(~crc);
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                          chunk("IHDR", be32(side) + be32(side) + std::string("\x01\0\0\0\0", 5)) +
                          chunk("IDAT", std::string("\x78\x01", 2) + deflate + be32(adler)) +
                          chunk("IEND", "");
  const std::string huge = dir + "/huge.png";
  clitest::writeText(huge, png);
  // 2 GB of address space: the decoded picture alone would be 4 GB.
#ifdef VYR_TOOLS_SANITIZED
  const std::string addressSpace = "-c 0";  // no limit that matters
#else
  const std::string addressSpace = "-v 2000000";
#endif
  const RunResult r = runLimited(
      addressSpace, {VYR_RENDER_PATH, huge, "-o", dir + "/out.png", "--settle", "0"}, scratch);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("a 32000x32000 frame needs about 62500 MB of memory"), std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::namesIn(dir), std::set<std::string>{"huge.png"});
}

// A file-size limit (ulimit -f) is a failed write like a full disk: a message,
// exit 1, nothing left behind, what was there before untouched.
TEST_F(OutputRules, AFileSizeLimitIsAFailedWrite) {
  const std::string noise = scratch + "/noise.png";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=320x240,geq=random(1)*255:128:128",
                      "-frames:v", "1", noise}));
  const std::string noiseClip = scratch + "/noise.mp4";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=320x240:rate=10,geq=random(1)*255:128:128",
                      "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", noiseClip}));
  clitest::writeText(dir + "/mask.f32", "an earlier result\n");
  clitest::writeText(dir + "/p.png", "an earlier result\n");
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{VYR_RENDER_PATH, noise, "-o", dir + "/p.png", "-y", "--settle", "0", "--quiet"},
       "File too large"},
      // The encoder fails and says so; which of our messages follows depends on
      // when it gave up.
      {{VYR_RENDER_PATH, noiseClip, "-o", dir + "/c.mp4", "--fast", "--quiet"},
       "vyr-render: ffmpeg"},
      {{VYR_RENDER_PATH, noiseClip, "-o", dir + "/f_%02d.png", "--fast", "--quiet"},
       "File too large"},
      {{VYR_NN_PATH, "run", "square", "--input",
        testsupport::dataFile("reference/hopper.square.input.png"), "--out", dir},
       "File too large"},
      {{VYR_NN_PATH, "run", "square", "--input",
        testsupport::dataFile("reference/hopper.square.input.png"), "--out", dir + "/new"},
       "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[1] + " " + c.argv.back());
    const auto before = clitest::snapshot(dir);
    const RunResult r = runLimited("-f 16", c.argv, scratch);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(clitest::snapshot(dir), before);
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
    EXPECT_EQ(testsupport::namesIn(dir).count("new"), 0u) << "a folder made by the run is left";
  }
}

// Two runs at one output without -y: the one that finishes second finds the
// output there, says so and takes its temporary back.
TEST_F(OutputRules, ARunThatLosesTheRaceLeavesNothing) {
  struct Case {
    std::string input, output;
    std::set<std::string> result;
  } cases[] = {
      {ramp, "p.png", {"p.png"}},
      {clip, "c.mp4", {"c.mp4"}},
      {clip,
       "f_%d.png",
       {"f_1.png", "f_2.png", "f_3.png", "f_4.png", "f_5.png", "f_6.png", "f_7.png", "f_8.png",
        "f_9.png", "f_10.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string race = scratch + "/race";
    mkdir(race.c_str(), 0755);
    // Paced live (a picture settles for half a second, a clip plays in real
    // time): both have passed the check for an existing output before either
    // ends.
    std::vector<pid_t> runs;
    for (int k = 0; k < 2; ++k)
      runs.push_back(clitest::start({VYR_RENDER_PATH, c.input, "-o", race + "/" + c.output,
                                     "--settle", "0.5", "--quiet", "--live"},
                                    scratch + "/race" + std::to_string(k) + ".err"));
    std::multiset<int> codes;
    for (pid_t pid : runs) codes.insert(clitest::wait(pid));
    const std::string errors = testsupport::readText(scratch + "/race0.err") +
                               testsupport::readText(scratch + "/race1.err");
    EXPECT_EQ(codes, (std::multiset<int>{0, 1})) << errors;
    EXPECT_NE(errors.find("exists; pass -y"), std::string::npos) << errors;
    EXPECT_EQ(testsupport::namesIn(race), c.result);
    clitest::removeTree(race);
  }
}

// The edges of the ranges: accepted at the edge, refused just beyond it
// (parsed in full before --help answers).
TEST_F(OutputRules, OptionRangesHoldAtTheirEdges) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--bpm", "999"}, 0},      {{"--bpm", "0.01"}, 0},   {{"--bpm", "999.01"}, 2},
      {{"--bpm", "0"}, 2},        {{"--bpm", "-1"}, 2},     {{"--bpm", "nan"}, 2},
      {{"--settle", "600"}, 0},   {{"--settle", "0"}, 0},   {{"--settle", "600.01"}, 2},
      {{"--settle", "-0.01"}, 2}, {{"--settle", "inf"}, 2}, {{"--bpm=120"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VYR_RENDER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--help");
    const RunResult r = clitest::run(argv, scratch);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.back() << ": " << r.err;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find(c.args[0] + " expects"), std::string::npos) << r.err;
    }
  }
}

// A phone photo (pixels stored sideways, EXIF "turn right for display") is
// analysed as it is shown: the network's input tensor is upright.
TEST_F(OutputRules, VyrNnTurnsAPhonePhotoUpright) {
  // Stored 64x32: left half black, right half white. Shown turned right, the
  // stored left column is the top row: black above, white below.
  const int w = 64, h = 32;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        rgb[(static_cast<size_t>(y) * w + x) * 3 + k] = x < w / 2 ? 0 : 255;
  std::vector<uint8_t> jpeg;
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &jpeg, w, h, 3, rgb.data(), 95);
  const std::vector<uint8_t> app1 = {
      0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,
      0,    1,    0x01, 0x12, 0x00, 0x03, 0,   0,   0, 1, 0,   6,   0,    0,    0, 0, 0, 0};
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  const std::string photo = scratch + "/phone.jpg";
  clitest::writeText(photo, std::string(jpeg.begin(), jpeg.end()));

  const RunResult r =
      clitest::run({VYR_NN_PATH, "run", "face", "--input", photo, "--out", dir, "--dump"}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The face model's input: 128x128x3, bytes scaled to [-1, 1].
  const std::vector<float> input = testsupport::readFloats(dir + "/tensors/000.f32");
  ASSERT_EQ(input.size(), 128u * 128u * 3u);
  auto at = [&](int row, int column) {
    return input[(static_cast<size_t>(row) * 128 + column) * 3];
  };
  for (int column : {8, 64, 120}) {
    EXPECT_NEAR(at(16, column), -1.0f, 0.1f) << "top, column " << column;
    EXPECT_NEAR(at(112, column), 1.0f, 0.1f) << "bottom, column " << column;
  }
}

// DIR holds one run's result: a run without --dump takes away an earlier
// dump's tensors, a face run an earlier segmentation's mask; files no run
// writes stay.
TEST_F(OutputRules, VyrNnLeavesOneResultInItsFolder) {
  const std::string photo = testsupport::dataFile("reference/hopper.square.input.png");
  RunResult r = clitest::run(
      {VYR_NN_PATH, "run", "square", "--input", photo, "--out", dir, "--dump"}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  clitest::writeText(dir + "/notes.txt", "the user's own\n");
  r = clitest::run({VYR_NN_PATH, "run", "square", "--input", photo, "--out", dir}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testsupport::namesIn(dir),
            (std::set<std::string>{"mask.f32", "mask.png", "notes.txt"}));
  EXPECT_EQ(modeOf(dir + "/mask.png"), 0644);
  // A replaced file keeps its mode.
  chmod((dir + "/mask.png").c_str(), 0600);
  r = clitest::run({VYR_NN_PATH, "run", "square", "--input", photo, "--out", dir}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(modeOf(dir + "/mask.png"), 0600);

  // A dumped tensor as the next run's input is read, never removed.
  r = clitest::run({VYR_NN_PATH, "run", "face", "--input", photo, "--out", dir, "--dump"}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  clitest::writeText(dir + "/tensors/mine.txt", "the user's own\n");
  const std::string input = dir + "/tensors/000.f32";
  r = clitest::run({VYR_NN_PATH, "run", "face", "--input", input, "--out", dir}, scratch);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testsupport::namesIn(dir),
            (std::set<std::string>{"boxes.f32", "scores.f32", "face.txt", "notes.txt", "tensors"}));
  EXPECT_EQ(testsupport::namesIn(dir + "/tensors"), (std::set<std::string>{"000.f32", "mine.txt"}));
}

// Ctrl-C or SIGTERM while vyr-nn writes: it says so, and DIR is as it was
// (no staging folder in DIR or DIR/tensors, no folder it made).
TEST_F(OutputRules, AStoppedVyrNnRunLeavesItsFolderAsItWas) {
  clitest::writeText(dir + "/mask.f32", "an earlier result\n");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const auto before = clitest::snapshot(dir);
    const std::string errPath = scratch + "/nn.err";
    // A dump writes every tensor, each flushed to disk: long enough to stop.
    const pid_t pid = clitest::start(
        {VYR_NN_PATH, "run", "square", "--input",
         testsupport::dataFile("reference/hopper.square.input.png"), "--out", dir, "--dump"},
        errPath);
    bool writing = false;
    // Generous for a sanitized build on a busy machine; a fast run waits little.
    for (int i = 0; i < 60000 && !writing; ++i) {
      writing = !temporariesIn(dir).empty() && testsupport::namesIn(dir).count("tensors") == 1;
      if (!writing) usleep(1000);
    }
    kill(pid, signal);
    const int exitCode = clitest::wait(pid);
    const std::string err = testsupport::readText(errPath);
    ASSERT_TRUE(writing) << "the run never started writing; " << err;
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    EXPECT_EQ(clitest::snapshot(dir), before);
    EXPECT_EQ(testsupport::namesIn(dir), std::set<std::string>{"mask.f32"});
  }
}

}  // namespace
