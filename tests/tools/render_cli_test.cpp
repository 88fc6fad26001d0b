// vyr-render as a user runs it: the real binary, real files, exit codes and
// messages. Inputs are tiny so the whole suite stays quick.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pty.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "host/ffgl_host.h"
#include "tests/support/test_files.h"
#include "tests/tools/cli_run.h"

namespace {

using clitest::run;
using clitest::RunResult;

// Every test names only the user's arguments; the binary path is put in front here so argv[0] is
// always the real program, and clitest::run does the launching with the scratch folder.
RunResult render(std::vector<std::string> args, const std::string& scratch) {
  args.insert(args.begin(), VYR_RENDER_PATH);
  return run(args, scratch);
}

// Names in a folder, hidden ones (a left-over temporary) included.
std::set<std::string> filesIn(const std::string& folder) {
  // The tests search this set for names containing "partial" to tell when a run has begun writing,
  // and to prove that none is left over once it has ended.
  return testsupport::namesIn(folder);
}

// A decode failure leaves width and height at zero and rgba empty, so the size checks in each test
// fail instead of passing on stale data.
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Png readPng(const std::string& path) {
  Png p;
  int channels = 0;
  // Asking stbi_load for 4 channels gives RGBA whatever the file holds, so the buffer is
  // width*height*4 bytes: 64x36 gives 9216. The size_t cast makes the multiplication happen in
  // size_t rather than int.
  if (stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4)) {
    p.rgba.assign(data, data + static_cast<size_t>(p.width) * p.height * 4);
    // The pixels are copied into the vector first, so the stb buffer can be freed here and Png
    // owns its own copy.
    stbi_image_free(data);
  }
  return p;
}

// Inputs are made once per suite in one shared scratch folder. Several tests compare snapshots of
// that folder before and after a run, so each test removes whatever it adds before it ends.
class RenderCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable char array, not a
    // string literal.
    char pattern[] = "/tmp/vyr-render-test-XXXXXX";
    scratch_ = mkdtemp(pattern);
    ramp_ = scratch_ + "/ramp.png";
    // This 64x36 ramp is where the 64 and 36 that the picture tests expect come from.
    clitest::writeRampPng(ramp_, 64, 36);
    clip_ = scratch_ + "/clip.mp4";
    // Ten frames of testsrc at 10 fps: the clip tests later expect exactly 10 frames and a rate of
    // "10/1".
    const RunResult made =
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10",
             "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip_},
            scratch_);
    // A failed ffmpeg does not stop setup; each clip test asserts clipMade_ first and fails with
    // its own message.
    clipMade_ = made.exitCode == 0;
  }
  // ffmpeg-made inputs; false when ffmpeg could not make one.
  static bool makeWithFfmpeg(const std::vector<std::string>& args) {
    // "-v error" keeps ffmpeg quiet and "-y" lets it overwrite an input left by an earlier run.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, scratch_).exitCode == 0;
  }
  // Removes the whole scratch tree, including the ramp and the clip made in SetUpTestSuite.
  static void TearDownTestSuite() { clitest::removeTree(scratch_); }
  static std::string scratch_, ramp_, clip_;
  static bool clipMade_;
};
// Out-of-class definitions of the fixture's static members, which the tests share.
std::string RenderCli::scratch_, RenderCli::ramp_, RenderCli::clip_;
bool RenderCli::clipMade_ = false;

// Whole-frame mode without grain or scan stripes: three flat tones.
const std::vector<std::string> kFlatWholeFrame = {
    "--set", "Person=Whole Frame", "--set", "Grain=0", "--set", "Scanlines=0", "--quiet"};

// A single picture in gives a PNG of the same size whose every pixel is one of the three flat
// tones of the whole-frame look.
TEST_F(RenderCli, PictureInPictureOutWithTheThreeTones) {
  const std::string out = scratch_ + "/ramp_out.png";
  std::vector<std::string> args = {ramp_, "-o", out, "--settle", "0.2"};
  args.insert(args.end(), kFlatWholeFrame.begin(), kFlatWholeFrame.end());
  const RunResult r = render(args, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Png png = readPng(out);
  ASSERT_EQ(png.width, 64);
  ASSERT_EQ(png.height, 36);

  struct Tone {
    const char* name;
    float r, g, b;
    int seen;
  };
  // Tones are in 0..1 and are compared with byte values within 2 levels: red's 0.81 gives 206.55,
  // so a red channel of 205 to 208 matches.
  Tone tones[] = {{"dark", 0.016f, 0.004f, 0.012f, 0},
                  {"red", 0.81f, 0.01f, 0.024f, 0},
                  {"grey", 0.85f, 0.85f, 0.85f, 0}};
  for (size_t i = 0; i < png.rgba.size(); i += 4) {
    // Every pixel must be fully opaque before its colour is checked.
    ASSERT_EQ(png.rgba[i + 3], 255);
    bool matched = false;
    for (Tone& t : tones) {
      // The uint8_t channel minus a float gives a float, so std::abs measures the real distance
      // and cannot wrap.
      if (std::abs(png.rgba[i] - t.r * 255) <= 2 && std::abs(png.rgba[i + 1] - t.g * 255) <= 2 &&
          std::abs(png.rgba[i + 2] - t.b * 255) <= 2) {
        ++t.seen;
        matched = true;
      }
    }
    // The first pixel that matches no tone stops the test and reports its index and colour.
    ASSERT_TRUE(matched) << "pixel " << i / 4 << " = " << int(png.rgba[i]) << ","
                         << int(png.rgba[i + 1]) << "," << int(png.rgba[i + 2])
                         << " is none of the three tones";
  }
  // Each tone must turn up at least once, so a frame painted in only one or two of them still
  // fails.
  for (const Tone& t : tones) EXPECT_GT(t.seen, 0) << t.name << " never appears on a full ramp";
}

// frames stays -1 when ffprobe reports no count, which cannot be mistaken for a real count.
struct ClipProbe {
  int width = 0, height = 0;
  std::string rate;
  int frames = -1;
};

ClipProbe probe(const std::string& path, const std::string& scratch) {
  // -count_frames makes ffprobe decode the stream to fill nb_read_frames, so the count is of
  // frames actually read, not a header figure.
  const RunResult r = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames",
                           "-of", "default=noprint_wrappers=1", path},
                          scratch);
  ClipProbe p;
  std::istringstream lines(r.out);
  // With noprint_wrappers each line is key=value. A line without '=' gives npos, so key and value
  // both become the whole line and match none of the keys.
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") p.width = std::atoi(value.c_str());
    if (key == "height") p.height = std::atoi(value.c_str());
    if (key == "r_frame_rate") p.rate = value;
    if (key == "nb_read_frames") p.frames = std::atoi(value.c_str());
  }
  return p;
}

// A clip in must give a clip out with the same size, rate and frame count, and no temporary may be
// left in the folder.
TEST_F(RenderCli, ClipInClipOutKeepsFrameCountAndRate) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  const std::string out = scratch_ + "/clip_out.mp4";
  const RunResult r = render({clip_, "-o", out, "--fast", "--quiet"}, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const ClipProbe p = probe(out, scratch_);
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 36);
  EXPECT_EQ(p.rate, "10/1");
  EXPECT_EQ(p.frames, 10);
  // A name still containing "partial" would be a temporary the run did not remove.
  for (const std::string& name : filesIn(scratch_))
    EXPECT_EQ(name.find("partial"), std::string::npos) << "left behind: " << name;
}

// A %03d pattern numbers frames from 1, so the ten-frame clip gives seq_001.png through
// seq_010.png.
TEST_F(RenderCli, ClipToPngSequenceWritesOneNumberedPicturePerFrame) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  const RunResult r =
      render({clip_, "-o", scratch_ + "/seq_%03d.png", "--fast", "--quiet"}, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 1; i <= 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/seq_%03d.png", i);
    const Png png = readPng(scratch_ + name);
    EXPECT_EQ(png.width, 64) << name;
    EXPECT_EQ(png.height, 36) << name;
  }
  // An eleventh file would mean an extra frame was written.
  EXPECT_EQ(filesIn(scratch_).count("seq_011.png"), 0u);
}

// A run stopped part-way, by any of the signals a user or a session sends,
// once it has started writing: it says "interrupted" and takes back what it
// wrote, for a clip and for a sequence over files that were already there.
TEST_F(RenderCli, StoppedRenderLeavesWhatWasThere) {
  // Three signals are sent: SIGTERM and SIGHUP to a clip output, and SIGINT to a sequence whose
  // first frame name is already taken.
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  struct Case {
    int signal;
    const char* output;
  } cases[] = {{SIGTERM, "stopped.mp4"}, {SIGINT, "stopped_%02d.png"}, {SIGHUP, "stopped.mp4"}};
  // Written before the loop, so it is part of every "before" snapshot; in the SIGINT case the run
  // would overwrite it with -y, and it must come back as it was.
  clitest::writeText(scratch_ + "/stopped_01.png", "the user's own file\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto before = clitest::snapshot(scratch_);
    // This file sits beside the scratch folder, not inside it, so capturing stderr does not change
    // the snapshot.
    const std::string errPath = scratch_ + ".stopped_stderr";
    // Live, paced at the clip's 10 fps, so the run lasts about a second.
    const pid_t pid = clitest::start(
        {VYR_RENDER_PATH, clip_, "-o", scratch_ + "/" + c.output, "-y", "--quiet", "--live"},
        errPath);
    // Up to a minute: a loaded machine may take seconds to start the run.
    bool writing = false;
    // 12000 polls of 5 ms each is the one-minute limit; the loop stops as soon as a "partial" name
    // appears.
    for (int i = 0; i < 12000 && !writing; ++i) {
      for (const std::string& name : filesIn(scratch_))
        writing = writing || name.find("partial") != std::string::npos;
      if (!writing) usleep(5000);
    }
    // A further 0.1 s lets the run get properly into writing before the signal arrives.
    usleep(100000);
    kill(pid, c.signal);
    // Waiting reaps the child before any assertion, so it is never left running, even when it
    // never started writing.
    const int exitCode = clitest::wait(pid);
    const std::string err = testsupport::readText(errPath);
    unlink(errPath.c_str());
    ASSERT_TRUE(writing) << "the run never started writing; " << err;
    EXPECT_EQ(exitCode, 1) << err;
    EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
    // An equal snapshot means no temporary remains and any file that was already there is back
    // with the same content.
    EXPECT_EQ(clitest::snapshot(scratch_), before);
  }
  // Removes the user's file, which was kept for all three cases.
  unlink((scratch_ + "/stopped_01.png").c_str());
}

// One refused run: its arguments with placeholders, the exit code it must give, and the pieces of
// text that must all appear somewhere in stderr, in any order.
struct ErrorCase {
  const char* what;
  std::vector<std::string>
      args;  // "$IN": the ramp picture, "$CLIP": the clip, "$DIR": the scratch folder
  int exitCode;
  std::vector<std::string> messageParts;
};

// Every case must fail with its own exit code and message and leave the scratch folder exactly as
// it was.
TEST_F(RenderCli, BadInputIsRefusedWithAMessageAndLeavesNoFile) {
  const std::vector<ErrorCase> cases = {
      {"missing input", {"$DIR/nope.png", "-o", "$DIR/x.png"}, 1, {"nope.png", "does not exist"}},
      {"unreadable input", {"$DIR/junk.txt", "-o", "$DIR/x.mp4"}, 1, {"junk.txt", "cannot read"}},
      {"unknown parameter",
       {"$IN", "-o", "$DIR/x.png", "--set", "Thresh=0.4"},
       2,
       {"unknown parameter 'Thresh'", "\"Threshold\"", "\"BG Color\"", "\"Edge Soft\""}},
      {"value out of range",
       {"$IN", "-o", "$DIR/x.png", "--set", "Threshold=1.5"},
       2,
       {"out of range", "\"Threshold\"", "0..1"}},
      {"unknown option value",
       {"$IN", "-o", "$DIR/x.png", "--set", "BG Color=Purple"},
       2,
       {"'Purple'", "Red, Blue, Green, Yellow, Magenta, Orange, White"}},
      {"boolean-style word for a number",
       {"$IN", "-o", "$DIR/x.png", "--set", "Mix=on"},
       2,
       {"not a number", "0..1"}},
      {"text file as plugin",
       {"$IN", "-o", "$DIR/x.png", "--plugin", "$DIR/junk.txt"},
       1,
       {"junk.txt", "not an FFGL plugin"}},
      {"library without plugMain",
       {"$IN", "-o", "$DIR/x.png", "--plugin", VYR_NOT_A_PLUGIN_PATH},
       1,
       {"not an FFGL plugin", "plugMain"}},
      {"missing plugin",
       {"$IN", "-o", "$DIR/x.png", "--plugin", "$DIR/none.so"},
       1,
       {"none.so", "--plugin"}},
      {"output folder missing",
       {"$IN", "-o", "$DIR/no/such/folder/x.png"},
       1,
       {"cannot write", "does not exist"}},
      {"output name without a kind", {"$IN", "-o", "$DIR/"}, 2, {"NAME.png"}},
      {"output is an existing folder",
       {"$IN", "-o", "$DIR/taken.png"},
       1,
       {"taken.png", "is a folder"}},
      {"output kind unknown", {"$IN", "-o", "$DIR/x.gif"}, 2, {"NAME.png", "NAME.mp4", "%04d"}},
      {"picture to a clip", {"$IN", "-o", "$DIR/x.mp4"}, 2, {"is a picture", "NAME.png"}},
      {"clip to one picture", {"$CLIP", "-o", "$DIR/x.png"}, 2, {"is a clip", "NAME.mp4", "%04d"}},
      {"sweep of a clip",
       {"$CLIP", "-o", "$DIR/x.mp4", "--sweep", "Grain=0,1"},
       2,
       {"--sweep", "picture"}},
      {"no output", {"$IN"}, 2, {"no OUTPUT", "-o"}},
      {"unknown option",
       {"$IN", "-o", "$DIR/x.png", "--colour"},
       2,
       {"unknown option '--colour'", "--help"}},
      {"malformed --set", {"$IN", "-o", "$DIR/x.png", "--set", "Threshold"}, 2, {"NAME=VALUE"}},
      {"a switch with a value",
       {"$IN", "-o", "$DIR/x.png", "--fast=no"},
       2,
       {"--fast takes no value"}},
      {"output given twice",
       {"$IN", "-o", "$DIR/x.png", "-o", "$DIR/y.png"},
       2,
       {"-o/--output is given more than once"}},
      {"tempo given twice",
       {"$IN", "-o", "$DIR/x.png", "--bpm", "100", "--bpm", "120"},
       2,
       {"--bpm is given more than once"}},
      {"-y and -n together", {"$IN", "-o", "$DIR/x.png", "-y", "-n"}, 2, {"-y and -n"}},
      {"-o given last", {"$IN", "-o"}, 2, {"-o needs a value"}},
      {"--set given last", {"$IN", "-o", "$DIR/x.png", "--set"}, 2, {"--set needs a value"}},
      {"--bpm given last", {"$IN", "-o", "$DIR/x.png", "--bpm"}, 2, {"--bpm needs a value"}},
      {"a tempo of 0", {"$IN", "-o", "$DIR/x.png", "--bpm", "0"}, 2, {"--bpm expects", "'0'"}},
      {"a tempo above 999",
       {"$IN", "-o", "$DIR/x.png", "--bpm", "999.5"},
       2,
       {"--bpm expects", "'999.5'"}},
      {"a negative settle time",
       {"$IN", "-o", "$DIR/x.png", "--settle", "-1"},
       2,
       {"--settle expects", "'-1'"}},
      {"a settle time above 600",
       {"$IN", "-o", "$DIR/x.png", "--settle=601"},
       2,
       {"--settle expects", "'601'"}},
      {"a dash name before --", {"-dash.png", "-o", "$DIR/x.png"}, 2, {"goes after --"}},
      {"standard input", {"-", "-o", "$DIR/x.png"}, 1, {"standard input"}},
      {"standard output", {"$IN", "-o", "-"}, 2, {"NAME.png"}},
      {"a FIFO as input", {"$DIR/fifo", "-o", "$DIR/x.png"}, 1, {"fifo", "pipe (FIFO)"}},
      {"output is the input", {"$IN", "-o", "$IN", "-y"}, 1, {"is the input file itself"}},
      {"output is the input through a link",
       {"$DIR/link.png", "-o", "$IN", "-y"},
       1,
       {"is the input file itself"}},
      {"an existing output without -y",
       {"$IN", "-o", "$DIR/existing.png"},
       1,
       {"existing.png", "exists; pass -y"}},
      {"an existing sequence frame without -y",
       {"$CLIP", "-o", "$DIR/existing_%02d.png"},
       1,
       {"existing_01.png", "exists; pass -y"}},
      {"a broken picture", {"$DIR/broken.png", "-o", "$DIR/x.png"}, 1, {"cannot read picture"}},
      {"a broken picture is not a clip",
       {"$DIR/broken.png", "-o", "$DIR/x.mp4"},
       1,
       {"cannot read picture"}},
      {"an animated GIF is a clip", {"$DIR/anim.gif", "-o", "$DIR/x.png"}, 2, {"is a clip"}},
      {"a sweep beyond the sheet limit",
       {"$IN", "-o", "$DIR/x.png", "--sweep", "$300_VALUES"},
       1,
       {"contact sheet", "16384"}},
      {"a plugin with four billion parameters",
       {"$IN", "-o", "$DIR/x.png", "--plugin", VYR_ABSURD_PARAMS_PATH},
       1,
       {"4000000000 parameters", "at most 1024"}},
      {"a plugin with three billion options",
       {"$IN", "-o", "$DIR/x.png", "--plugin", VYR_ABSURD_OPTIONS_PATH},
       1,
       {"3000000000 options", "at most 1024"}},
      {"a plugin with an endless name",
       {"$IN", "-o", "$DIR/x.png", "--plugin", VYR_ABSURD_NAME_PATH},
       1,
       {"longer than 4096"}},
      {"three sweeps",
       {"$IN", "-o", "$DIR/x.png", "--sweep", "Grain=0,1", "--sweep", "Mix=0,1", "--sweep",
        "Threshold=0,1"},
       2,
       {"at most twice"}},
  };
  // A text file serves both as an input that is not a picture or clip and as a plugin that is not
  // a plugin.
  clitest::writeText(scratch_ + "/junk.txt", "not a picture, a clip or a plugin\n");
  // A folder named like a PNG, for the output that is an existing folder.
  mkdir((scratch_ + "/taken.png").c_str(), 0755);
  mkfifo((scratch_ + "/fifo").c_str(), 0644);
  // The link points at the ramp, so "-o $IN" through it must still be seen as the input itself.
  symlink(ramp_.c_str(), (scratch_ + "/link.png").c_str());
  // These two files must make the run refuse without -y and keep the word "mine" in them.
  clitest::writeText(scratch_ + "/existing.png", "mine\n");
  clitest::writeText(scratch_ + "/existing_01.png", "mine\n");
  // The ramp's first 120 bytes: a PNG cut short, which must be reported as unreadable, not taken
  // for a clip.
  clitest::writeText(scratch_ + "/broken.png", testsupport::readText(ramp_).substr(0, 120));
  // A three-frame GIF, which the run must treat as a clip.
  ASSERT_TRUE(makeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x18:rate=5", "-frames:v", "3",
                              scratch_ + "/anim.gif"}));
  // This builds "Grain=0" followed by 299 more ",0", 300 values in all. In one row the sweep
  // test's layout gives 300*64+301*6 = 21006 px, past the 16384 the case expects in its message.
  std::string manyValues = "Grain=0";
  for (int i = 1; i < 300; ++i) manyValues += ",0";
  // The snapshot is taken after all fixtures exist, so only changes made by the runs count.
  const auto before = clitest::snapshot(scratch_);
  for (const ErrorCase& c : cases) {
    // No settling unless the case is about it, given first: a case may end on
    // an option that needs a value.
    std::vector<std::string> args;
    // rfind(..., 0) == 0 is a prefix test, so both "--settle -1" and "--settle=601" count as the
    // case naming its own settle time.
    if (std::none_of(c.args.begin(), c.args.end(),
                     [](const std::string& a) { return a.rfind("--settle", 0) == 0; }))
      args = {"--settle", "0"};
    for (std::string a : c.args) {
      if (a == "$IN") a = ramp_;
      if (a == "$CLIP") a = clip_;
      // Only the prefix is swapped: "$DIR/x.png" becomes scratch_ + "/x.png".
      if (a.rfind("$DIR", 0) == 0) a = scratch_ + a.substr(4);
      if (a == "$300_VALUES") a = manyValues;
      args.push_back(a);
    }
    const RunResult r = render(args, scratch_);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
    for (const std::string& part : c.messageParts)
      EXPECT_NE(r.err.find(part), std::string::npos)
          << c.what << ": expected '" << part << "' in: " << r.err;
    // Checked after each case, so a stray file is blamed on the case that made it.
    EXPECT_EQ(clitest::snapshot(scratch_), before) << c.what << " changed or left a file";
  }
  // Removes the fixtures so later tests start from a folder without them.
  for (const char* name : {"fifo", "link.png", "existing.png", "existing_01.png", "broken.png",
                           "anim.gif", "junk.txt"})
    unlink((scratch_ + "/" + name).c_str());
  rmdir((scratch_ + "/taken.png").c_str());
}

// Splits a table row on runs of two or more spaces.
std::vector<std::string> columns(const std::string& line) {
  // Single spaces stay inside a cell, so "BG Color" stays one cell: "0  BG Color  option" gives
  // "0", "BG Color" and "option".
  std::vector<std::string> cells;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t gap = line.find("  ", pos);
    cells.push_back(line.substr(pos, gap - pos));
    // With no further gap, the substr above has already taken the rest of the line as the last
    // cell.
    if (gap == std::string::npos) break;
    // Skips the whole run of spaces. Trailing spaces give npos, which ends the loop.
    pos = line.find_first_not_of(' ', gap);
  }
  return cells;
}

// The CLI table is checked against what the host library itself reads from the same plugin.
TEST_F(RenderCli, ListParamsShowsThePluginsTable) {
  const RunResult r = render({"--list-params", "--plugin", VYR_PLUGIN_PATH}, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Vyr FX Threshold"), std::string::npos);
  EXPECT_NE(r.out.find("Vy05"), std::string::npos);

  LoadedPlugin plugin;
  std::string error;
  // Loading the plugin directly gives the expected parameters, independent of the CLI's output.
  ASSERT_TRUE(loadPlugin(plugin, VYR_PLUGIN_PATH, &error)) << error;
  ASSERT_TRUE(pluginInitialise(plugin));
  std::vector<HostParam> params;
  ASSERT_TRUE(pluginParams(plugin, &params, &error)) << error;
  // The plugin is unloaded as soon as its parameters are copied, before any assertion can return
  // early.
  unloadPlugin(plugin);
  ASSERT_EQ(params.size(), 9u);

  std::map<std::string, std::vector<std::string>> rows;  // by index
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> cells = columns(line);
    // Only lines of exactly eight cells are table rows. They are keyed by the index text in cell
    // 0, so a header line is never looked up.
    if (cells.size() == 8) rows[cells[0]] = cells;
  }
  const std::map<uint32_t, std::string> typeNames = {{kFFTypeStandard, "standard"},
                                                     {kFFTypeOption, "option"},
                                                     {kFFTypeBoolean, "boolean"},
                                                     {kFFTypeEvent, "event"}};
  for (const HostParam& p : params) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(rows.count(std::to_string(p.index)), 1u);
    const std::vector<std::string>& row = rows[std::to_string(p.index)];
    // Cell 1 holds the name, 2 the type, 3 the default, 5 the group, 6 the default's display text
    // and 7 the option names joined by '|'.
    EXPECT_EQ(row[1], p.name);
    EXPECT_EQ(row[2], typeNames.at(p.type));
    EXPECT_EQ(row[5], p.group);
    EXPECT_NE(row[6], "-") << "display text of the default is missing";
    if (p.type == kFFTypeOption) {
      std::string names;
      for (size_t j = 0; j < p.elementNames.size(); ++j)
        names += (j ? "|" : "") + p.elementNames[j];
      EXPECT_EQ(row[7], names);
      // An option's default is a float index; adding 0.5 before truncation rounds it, so 1.9999
      // gives index 2. at() throws if it is past the names.
      const size_t d = static_cast<size_t>(p.defaultValue + 0.5f);
      EXPECT_EQ(row[3], p.elementNames.at(d));
    } else {
      // For the other types, cell 3 is the number itself, compared within 1e-4.
      EXPECT_NEAR(std::atof(row[3].c_str()), p.defaultValue, 1e-4);
    }
  }
}

// A sweep renders one cell per value or per combination of two sweeps, labelled above, in a single
// sheet PNG.
TEST_F(RenderCli, SweepWritesOneLabelledCellPerCombination) {
  struct SweepCase {
    std::vector<std::string> sweeps;
    int columns, rows, labelLines;
  };
  // Layout: 6 px gaps around cells, 10 px per label line above each cell.
  const SweepCase cases[] = {
      {{"--sweep", "Threshold=0.2,0.5,0.8", "--sweep", "BG Color=Red,Blue"}, 3, 2, 2},
      {{"--sweep", "BG Color=0,1,2,3"}, 4, 1, 1},
  };
  for (const SweepCase& c : cases) {
    const std::string out = scratch_ + "/sheet.png";
    std::vector<std::string> args = {ramp_, "-o", out, "--settle", "0.1"};
    args.insert(args.end(), c.sweeps.begin(), c.sweeps.end());
    args.insert(args.end(), kFlatWholeFrame.begin(), kFlatWholeFrame.end());
    const RunResult r = render(args, scratch_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Png sheet = readPng(out);
    // Case one gives 3*64+4*6 = 216 wide and 2*(36+2*10)+3*6 = 130 high; case two gives 286 by 58.
    EXPECT_EQ(sheet.width, c.columns * 64 + (c.columns + 1) * 6);
    EXPECT_EQ(sheet.height, c.rows * (36 + c.labelLines * 10) + (c.rows + 1) * 6);
    // The last column's background colour differs from the first one's.
    if (c.rows == 1) {
      // Top gap, then the label lines, then half of the 36-pixel cell: y = 6+10+18 = 34 for the
      // one-row case.
      const int y = 6 + c.labelLines * 10 + 18;
      // Columns sit 64+6 = 70 px apart. Sampling 40 px into the first cell and the last gives x =
      // 46 and x = 6+3*70+40 = 256 for four columns.
      const uint8_t* first = &sheet.rgba[(static_cast<size_t>(y) * sheet.width + 6 + 40) * 4];
      const uint8_t* last =
          &sheet.rgba[(static_cast<size_t>(y) * sheet.width + 6 + (c.columns - 1) * 70 + 40) * 4];
      // Only RGB is compared; BG Color 0 and 3 must give different colours.
      EXPECT_NE(std::vector<uint8_t>(first, first + 3), std::vector<uint8_t>(last, last + 3));
    }
    // The sheet is removed so the next case starts with no file named sheet.png.
    unlink(out.c_str());
  }
}

// A JPEG as a phone writes it: pixels stored sideways and an EXIF block
// saying "turn right for display" (orientation 6).
void writeSidewaysJpeg(const std::string& path, int width, int height) {
  // Flat grey pixels at the stored, sideways size: 40x20 here, and the test expects 20x40 after
  // turning.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 128);
  std::vector<uint8_t> jpeg;
  // stb hands over the encoded JPEG in pieces through the callback, which appends them to the
  // vector passed as context; 90 is the quality.
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &jpeg, width, height, 3, rgb.data(), 90);
  // APP1 "Exif": a big-endian TIFF header, one IFD with one entry 0x0112 = 6.
  const std::vector<uint8_t> app1 = {
      0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0x00, 0x2A, 0, 0, 0, 8,
      0,    1,    0x01, 0x12, 0x00, 0x03, 0,   0,   0, 1, 0,   6,   0,    0,    0, 0, 0, 0};
  // Inserted right after the first two bytes, the JPEG start marker, so the EXIF block comes
  // before the image data.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  clitest::writeText(path, std::string(jpeg.begin(), jpeg.end()));
}

// What a file is comes from its content, and any name works.
TEST_F(RenderCli, InputsAreKnownByContentWhateverTheirName) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  const std::string dir = scratch_ + "/content";
  mkdir(dir.c_str(), 0755);
  // The same ramp under names that would mislead a tool going by name: a clip extension, a colon
  // and a leading dash.
  symlink(ramp_.c_str(), (dir + "/picture.mp4").c_str());
  symlink(ramp_.c_str(), (dir + "/a:b.png").c_str());
  symlink(ramp_.c_str(), (dir + "/-lead.png").c_str());
  writeSidewaysJpeg(dir + "/sideways.jpg", 40, 20);
  // WebP is a still that the run must read through ffmpeg.
  ASSERT_TRUE(makeWithFfmpeg({"-i", ramp_, "-frames:v", "1", dir + "/still.webp"}));
  ASSERT_TRUE(makeWithFfmpeg({"-i", ramp_, "-frames:v", "1", "-c:v", "libx264", "-pix_fmt",
                              "yuv420p", dir + "/one_frame.mp4"}));
  struct Case {
    std::vector<std::string> args;  // "$D": the folder
    int width, height;              // of the picture written to $D/out.png
  } cases[] = {
      {{"$D/picture.mp4"}, 64, 36},      // a PNG named like a clip
      {{"$D/a:b.png"}, 64, 36},          // not a protocol
      {{"--", "$D/-lead.png"}, 64, 36},  // not an option
      {{"$D/sideways.jpg"}, 20, 40},     // EXIF orientation applied
      {{"$D/still.webp"}, 64, 36},       // a still in a format of ffmpeg's
      {{"$D/one_frame.mp4"}, 64, 36},    // a one-frame clip settles like a picture
  };
  for (const Case& c : cases) {
    // -y lets every case overwrite the same out.png, and the options come before the case's
    // arguments, so "--" is followed only by the input.
    std::vector<std::string> args = {"-o", dir + "/out.png", "-y", "--settle", "0", "--quiet"};
    for (std::string a : c.args) args.push_back(a.rfind("$D", 0) == 0 ? dir + a.substr(2) : a);
    // The last argument is always the input path, which names the case in failures.
    SCOPED_TRACE(args.back());
    const RunResult r = render(args, scratch_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Png png = readPng(dir + "/out.png");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
  }
  // An input named as the old fixed temporary of the output was: it is read,
  // never renamed away or truncated.
  clitest::writeText(dir + "/out.tmp.png", testsupport::readText(ramp_));
  // The input is named as the output plus ".tmp", and the run must leave it exactly as the ramp.
  const RunResult named = render(
      {dir + "/out.tmp.png", "-o", dir + "/out.png", "-y", "--settle", "0", "--quiet"}, scratch_);
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(testsupport::readText(dir + "/out.tmp.png"), testsupport::readText(ramp_));
  // "%%" in a sequence pattern is a plain '%'.
  const RunResult r = render({clip_, "-o", dir + "/pc%%_%02d.png", "--fast", "--quiet"}, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Checks the tenth frame exists under that name and decodes at the right width.
  EXPECT_EQ(readPng(dir + "/pc%_10.png").width, 64);
  clitest::removeTree(dir);
}

struct StreamFacts {
  int width = 0, height = 0;
  std::string sar, audio;
  // Only video packets go in. After sorting, times[0] is the earliest presentation time.
  std::vector<double> times;  // video packet times, sorted
};

// One ffprobe pass: "stream|..." and "packet|..." lines of the compact writer.
StreamFacts facts(const std::string& path, const std::string& scratch) {
  StreamFacts f;
  // The compact writer prints one line per section, "stream|codec_type=video|width=64|..." or
  // "packet|...".
  const RunResult r = run({"ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name,width,height,sample_aspect_ratio:packet="
                           "codec_type,pts_time",
                           "-of", "compact", path},
                          scratch);
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> field;
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, '|');) {
      const size_t eq = item.find('=');
      // The leading "stream" or "packet" has no '=' and is skipped, so only key=value items fill
      // the map.
      if (eq != std::string::npos) field[item.substr(0, eq)] = item.substr(eq + 1);
    }
    if (line.rfind("packet|", 0) == 0 && field["codec_type"] == "video")
      f.times.push_back(std::atof(field["pts_time"].c_str()));
    // Only the first video stream's size and pixel shape are kept; width 0 means none has been
    // seen yet.
    if (line.rfind("stream|", 0) == 0 && field["codec_type"] == "video" && f.width == 0) {
      f.width = std::atoi(field["width"].c_str());
      f.height = std::atoi(field["height"].c_str());
      f.sar = field["sample_aspect_ratio"];
    }
    if (line.rfind("stream|", 0) == 0 && field["codec_type"] == "audio" && f.audio.empty())
      f.audio = field["codec_name"];
  }
  // Packets are listed in file order, which need not be presentation order, so times are sorted
  // before being compared frame by frame.
  std::sort(f.times.begin(), f.times.end());
  return f;
}

// A clip comes out as it is shown: turned upright, with its pixel shape, its
// own frame times and its sound.
TEST_F(RenderCli, ClipsKeepRotationPixelShapeTimingAndAudio) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  const std::string dir = scratch_ + "/facts";
  mkdir(dir.c_str(), 0755);
  const std::string src = "testsrc=size=64x36:rate=10";
  std::string error;
  ASSERT_TRUE(clitest::makeRotatedClip(clip_, 90, dir + "/rotated.mp4", scratch_, &error)) << error;
  // Turned 270 degrees: ffprobe reports -90.
  ASSERT_TRUE(clitest::makeRotatedClip(clip_, 270, dir + "/rotated270.mp4", scratch_, &error))
      << error;
  // setsar 2/1 gives pixels twice as wide as tall, which ffprobe reports as "2:1" and the output
  // must keep.
  ASSERT_TRUE(makeWithFfmpeg({"-f", "lavfi", "-i", src, "-frames:v", "6", "-vf", "setsar=2/1",
                              "-c:v", "libx264", "-pix_fmt", "yuv420p", dir + "/anamorphic.mp4"}));
  // A 0.6 s 440 Hz sine in AAC alongside six frames; -shortest ends the file with the shorter
  // stream.
  ASSERT_TRUE(makeWithFfmpeg({"-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=0.6", "-frames:v", "6",
                              "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                              dir + "/audio.mp4"}));
  // Frames at 0, 0.1, 0.15, 0.4, 0.5 and 0.6 s. In Matroska: ffmpeg 7.1's MP4
  // of these ends its edit list at 0.55 s, so the last frame is never shown.
  ASSERT_TRUE(
      makeWithFfmpeg({"-f", "lavfi", "-i", src, "-frames:v", "6", "-vf",
                      "settb=1/1000,select='not(eq(n,2))',setpts='if(eq(N,2),0.15/TB,if(gte(N,3),"
                      "(N+1)*0.1/TB,N*0.1/TB))'",
                      "-fps_mode", "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-enc_time_base", "1/1000", dir + "/variable.mkv"}));
  struct Case {
    const char* input;
    std::vector<std::string> options;
    int width, height;
    std::string sar, audio;
  } cases[] = {
      {"rotated.mp4", {}, 36, 64, "1:1", ""},           {"rotated270.mp4", {}, 36, 64, "1:1", ""},
      {"anamorphic.mp4", {}, 64, 36, "2:1", ""},        {"audio.mp4", {}, 64, 36, "1:1", "aac"},
      {"audio.mp4", {"--no-audio"}, 64, 36, "1:1", ""}, {"variable.mkv", {}, 64, 36, "1:1", ""},
  };
  for (const Case& c : cases) {
    // Labels the case with its input and any option, since audio.mp4 appears twice.
    SCOPED_TRACE(std::string(c.input) + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> args = {
        dir + "/" + c.input, "-o", dir + "/out.mp4", "-y", "--fast", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = render(args, scratch_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --quiet a successful run writes nothing at all to stderr.
    EXPECT_EQ(r.err, "") << "--quiet";
    const StreamFacts in = facts(dir + "/" + c.input, scratch_);
    const StreamFacts out = facts(dir + "/out.mp4", scratch_);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.sar, c.sar);
    EXPECT_EQ(out.audio, c.audio);
    // The same number of frames, with gaps measured from each file's first frame so a shift of the
    // whole timeline is allowed. The 0.05 s gap between 0.1 and 0.15 in variable.mkv must stay
    // within 2 ms.
    ASSERT_EQ(out.times.size(), in.times.size());
    for (size_t i = 0; i < in.times.size(); ++i)
      EXPECT_NEAR(out.times[i] - out.times[0], in.times[i] - in.times[0], 0.002) << "frame " << i;
  }
  clitest::removeTree(dir);
}

// A full disk, or any failed write: the run says so, exits 1, and what was
// there before is untouched; no temporary is left.
TEST_F(RenderCli, FailedWritesLeaveWhatWasThere) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  // Noise keeps the rendered grain from compressing: far more than the disk
  // holds.
  const std::string noise = scratch_ + "/noise.png";
  // Random per-pixel brightness defeats compression, so the outputs are far larger than the tiny
  // disk holds.
  ASSERT_TRUE(makeWithFfmpeg({"-f", "lavfi", "-i", "nullsrc=size=320x240,geq=random(1)*255:128:128",
                              "-frames:v", "1", noise}));
  ASSERT_TRUE(makeWithFfmpeg(
      {"-f", "lavfi", "-i", "nullsrc=size=320x240:rate=10,geq=random(1)*255:128:128", "-frames:v",
       "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", scratch_ + "/noise.mp4"}));
  // The returned folder and file size limit are used together: the limit goes to run as its third
  // argument.
  clitest::TinyDisk disk = clitest::makeTinyDisk(scratch_ + "/tiny", 16);
  struct Case {
    std::string input, output;
    std::vector<std::string> existing;
  } cases[] = {
      {noise, "picture.png", {"picture.png"}},
      {scratch_ + "/noise.mp4", "clip.mp4", {"clip.mp4"}},
      {scratch_ + "/noise.mp4", "frame_%02d.png", {"frame_01.png", "frame_02.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // Every case starts with the user's own files where the run will write, so a failed run must
    // leave them as they were.
    for (const std::string& name : c.existing)
      clitest::writeText(disk.dir + "/" + name, "the user's good file\n");
    const auto before = clitest::snapshot(disk.dir);
    const RunResult r = clitest::run({VYR_RENDER_PATH, c.input, "-o", disk.dir + "/" + c.output,
                                      "-y", "--fast", "--settle", "0", "--quiet"},
                                     scratch_, disk.fileSizeLimit);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // A failed run must never claim on stdout that it wrote something.
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    // Any of the three messages passes; a case is not tied to one of them.
    EXPECT_TRUE(r.err.find("cannot write") != std::string::npos ||
                r.err.find("could not encode") != std::string::npos ||
                r.err.find("did not write") != std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::snapshot(disk.dir), before);
    // The user's files are removed so the next case's snapshot covers only its own files.
    for (const std::string& name : c.existing) unlink((disk.dir + "/" + name).c_str());
  }
  clitest::removeTinyDisk(disk);
  unlink(noise.c_str());
  unlink((scratch_ + "/noise.mp4").c_str());
}

// Two runs at one output: each writes its own temporary, so the result is one
// whole picture, never a mix of the two.
TEST_F(RenderCli, TwoRunsAtOneOutputLeaveOneWholeResult) {
  const std::string dir = scratch_ + "/twice";
  mkdir(dir.c_str(), 0755);
  const std::string out = dir + "/same.png";
  std::vector<pid_t> runs;
  // Both runs are started before either is waited on, so they overlap, each asking for a different
  // background colour.
  for (const char* colour : {"BG Color=Blue", "BG Color=Green"})
    runs.push_back(clitest::start(
        {VYR_RENDER_PATH, ramp_, "-o", out, "-y", "--settle", "0.3", "--quiet", "--set", colour},
        dir + ".err"));
  // Both runs must succeed even though they target the same path.
  for (pid_t pid : runs) EXPECT_EQ(clitest::wait(pid), 0);
  unlink((dir + ".err").c_str());
  const Png png = readPng(out);
  EXPECT_EQ(png.width, 64);
  EXPECT_EQ(png.height, 36);
  // Only the final picture may remain: neither run's temporary is left behind.
  EXPECT_EQ(filesIn(dir), std::set<std::string>{"same.png"});
  clitest::removeTree(dir);
}

// On a terminal a picture shows its settling frames, as a clip shows frames.
TEST_F(RenderCli, PicturesShowProgressOnATerminal) {
  int terminal = -1;
  // forkpty gives the child a pseudo-terminal as its standard streams, so the binary sees a
  // terminal. The parent reads what it shows through the terminal descriptor.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No --quiet here, since the progress lines are what the test reads.
    execl(VYR_RENDER_PATH, VYR_RENDER_PATH, ramp_.c_str(), "-o",
          (scratch_ + "/progress.png").c_str(), "-y", "--settle", "0.5",
          static_cast<char*>(nullptr));
    // _exit, not exit, if execl fails, so the forked copy of the test process skips its exit
    // handlers and flushes nothing.
    _exit(127);
  }
  std::string shown;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    // Once the child has closed its side, read returns 0 or an error, which ends the capture.
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  close(terminal);
  EXPECT_EQ(clitest::wait(pid), 0) << shown;
  // The last settling frame of the picture must appear, shown as a clip shows its frames.
  EXPECT_NE(shown.find("frame 15/15"), std::string::npos) << shown;
  unlink((scratch_ + "/progress.png").c_str());
}

}  // namespace
