// vyr-render as a user runs it: the real binary, real files, exit codes and
// messages. Inputs are tiny so the whole suite stays quick.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "host/ffgl_host.h"

namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// fork/exec with stdout and stderr captured in files (no shell, no pipes to drain).
RunResult run(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

RunResult render(std::vector<std::string> args, const std::string& scratch) {
  args.insert(args.begin(), VYR_RENDER_PATH);
  return run(args, scratch);
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Png readPng(const std::string& path) {
  Png p;
  int channels = 0;
  if (stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4)) {
    p.rgba.assign(data, data + static_cast<size_t>(p.width) * p.height * 4);
    stbi_image_free(data);
  }
  return p;
}

// A horizontal black-to-white ramp: every tone of the look appears on it.
void writeRamp(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[3] = 255;
    }
  stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
}

class RenderCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vyr-render-test-XXXXXX";
    scratch_ = mkdtemp(pattern);
    ramp_ = scratch_ + "/ramp.png";
    writeRamp(ramp_, 64, 36);
    clip_ = scratch_ + "/clip.mp4";
    const RunResult made =
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10",
             "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip_},
            scratch_);
    clipMade_ = made.exitCode == 0;
  }
  static void TearDownTestSuite() {
    for (const std::string& n : filesIn(scratch_)) {
      unlink((scratch_ + "/" + n).c_str());
      rmdir((scratch_ + "/" + n).c_str());
    }
    rmdir(scratch_.c_str());
  }
  static std::string scratch_, ramp_, clip_;
  static bool clipMade_;
};
std::string RenderCli::scratch_, RenderCli::ramp_, RenderCli::clip_;
bool RenderCli::clipMade_ = false;

// Whole-frame mode without grain or scan stripes: three flat tones.
const std::vector<std::string> kFlatWholeFrame = {
    "--set", "Person=Whole Frame", "--set", "Grain=0", "--set", "Scanlines=0", "--quiet"};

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
  Tone tones[] = {{"dark", 0.016f, 0.004f, 0.012f, 0},
                  {"red", 0.81f, 0.01f, 0.024f, 0},
                  {"grey", 0.85f, 0.85f, 0.85f, 0}};
  for (size_t i = 0; i < png.rgba.size(); i += 4) {
    ASSERT_EQ(png.rgba[i + 3], 255);
    bool matched = false;
    for (Tone& t : tones) {
      if (std::abs(png.rgba[i] - t.r * 255) <= 2 && std::abs(png.rgba[i + 1] - t.g * 255) <= 2 &&
          std::abs(png.rgba[i + 2] - t.b * 255) <= 2) {
        ++t.seen;
        matched = true;
      }
    }
    ASSERT_TRUE(matched) << "pixel " << i / 4 << " = " << int(png.rgba[i]) << ","
                         << int(png.rgba[i + 1]) << "," << int(png.rgba[i + 2])
                         << " is none of the three tones";
  }
  for (const Tone& t : tones) EXPECT_GT(t.seen, 0) << t.name << " never appears on a full ramp";
}

struct ClipProbe {
  int width = 0, height = 0;
  std::string rate;
  int frames = -1;
};

ClipProbe probe(const std::string& path, const std::string& scratch) {
  const RunResult r = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=width,height,r_frame_rate,nb_read_frames",
                           "-of", "default=noprint_wrappers=1", path},
                          scratch);
  ClipProbe p;
  std::istringstream lines(r.out);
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
  EXPECT_EQ(filesIn(scratch_).count("clip_out.tmp.mp4"), 0u);
}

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
  EXPECT_EQ(filesIn(scratch_).count("seq_011.png"), 0u);
}

// A run stopped part-way (here by SIGTERM once the encoder has created its
// temporary file) must take that file back.
TEST_F(RenderCli, StoppedClipRenderLeavesNoFile) {
  ASSERT_TRUE(clipMade_) << "ffmpeg could not make the test clip";
  const std::set<std::string> before = filesIn(scratch_);
  const std::string out = scratch_ + "/stopped.mp4", temporary = scratch_ + "/stopped.tmp.mp4";
  const std::string errPath = scratch_ + "/.stopped_stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    // Paced at the clip's 10 fps, so the run lasts about a second.
    execl(VYR_RENDER_PATH, VYR_RENDER_PATH, clip_.c_str(), "-o", out.c_str(), "--quiet",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  bool sawTemporary = false;
  for (int i = 0; i < 1000 && !sawTemporary; ++i) {
    sawTemporary = access(temporary.c_str(), F_OK) == 0;
    if (!sawTemporary) usleep(5000);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string err = slurp(errPath);
  unlink(errPath.c_str());
  ASSERT_TRUE(sawTemporary) << "the encoder never created " << temporary << "; " << err;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
  EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
  EXPECT_EQ(filesIn(scratch_), before);
}

struct ErrorCase {
  const char* what;
  std::vector<std::string>
      args;  // "$IN": the ramp picture, "$CLIP": the clip, "$DIR": the scratch folder
  int exitCode;
  std::vector<std::string> messageParts;
};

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
      {"three sweeps",
       {"$IN", "-o", "$DIR/x.png", "--sweep", "Grain=0,1", "--sweep", "Mix=0,1", "--sweep",
        "Threshold=0,1"},
       2,
       {"at most twice"}},
  };
  std::ofstream(scratch_ + "/junk.txt") << "not a picture, a clip or a plugin\n";
  mkdir((scratch_ + "/taken.png").c_str(), 0755);
  const std::set<std::string> before = filesIn(scratch_);
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a == "$IN") a = ramp_;
      if (a == "$CLIP") a = clip_;
      if (a.rfind("$DIR", 0) == 0) a = scratch_ + a.substr(4);
      args.push_back(a);
    }
    args.push_back("--settle");
    args.push_back("0");
    const RunResult r = render(args, scratch_);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
    for (const std::string& part : c.messageParts)
      EXPECT_NE(r.err.find(part), std::string::npos)
          << c.what << ": expected '" << part << "' in: " << r.err;
    EXPECT_EQ(filesIn(scratch_), before) << c.what << " left a file behind";
  }
}

// Splits a table row on runs of two or more spaces.
std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> cells;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t gap = line.find("  ", pos);
    cells.push_back(line.substr(pos, gap - pos));
    if (gap == std::string::npos) break;
    pos = line.find_first_not_of(' ', gap);
  }
  return cells;
}

TEST_F(RenderCli, ListParamsShowsThePluginsTable) {
  const RunResult r = render({"--list-params", "--plugin", VYR_PLUGIN_PATH}, scratch_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Vyr FX Threshold"), std::string::npos);
  EXPECT_NE(r.out.find("Vy05"), std::string::npos);

  LoadedPlugin plugin;
  std::string error;
  ASSERT_TRUE(loadPlugin(plugin, VYR_PLUGIN_PATH, &error)) << error;
  ASSERT_TRUE(pluginInitialise(plugin));
  const std::vector<HostParam> params = pluginParams(plugin);
  unloadPlugin(plugin);
  ASSERT_EQ(params.size(), 9u);

  std::map<std::string, std::vector<std::string>> rows;  // by index
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> cells = columns(line);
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
    EXPECT_EQ(row[1], p.name);
    EXPECT_EQ(row[2], typeNames.at(p.type));
    EXPECT_EQ(row[5], p.group);
    EXPECT_NE(row[6], "-") << "display text of the default is missing";
    if (p.type == kFFTypeOption) {
      std::string names;
      for (size_t j = 0; j < p.elementNames.size(); ++j)
        names += (j ? "|" : "") + p.elementNames[j];
      EXPECT_EQ(row[7], names);
      const size_t d = static_cast<size_t>(p.defaultValue + 0.5f);
      EXPECT_EQ(row[3], p.elementNames.at(d));
    } else {
      EXPECT_NEAR(std::atof(row[3].c_str()), p.defaultValue, 1e-4);
    }
  }
}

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
    EXPECT_EQ(sheet.width, c.columns * 64 + (c.columns + 1) * 6);
    EXPECT_EQ(sheet.height, c.rows * (36 + c.labelLines * 10) + (c.rows + 1) * 6);
    // The last column's background colour differs from the first one's.
    if (c.rows == 1) {
      const int y = 6 + c.labelLines * 10 + 18;
      const uint8_t* first = &sheet.rgba[(static_cast<size_t>(y) * sheet.width + 6 + 40) * 4];
      const uint8_t* last =
          &sheet.rgba[(static_cast<size_t>(y) * sheet.width + 6 + (c.columns - 1) * 70 + 40) * 4];
      EXPECT_NE(std::vector<uint8_t>(first, first + 3), std::vector<uint8_t>(last, last + 3));
    }
    unlink(out.c_str());
  }
}

}  // namespace
