// The frei0r module in the hosts people use: ffmpeg's frei0r filter, MLT's
// melt and GStreamer's frei0r elements, run as a user would, with FREI0R_PATH
// pointing at the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kW = 320, kH = 180, kFrames = 12;
constexpr size_t kFrameBytes = size_t{kW} * kH * 4;

struct Output {
  int status = -1;
  std::vector<uint8_t> out;  // stdout
  std::string err;           // stderr, after a line saying so if the time limit ended the run
  bool timedOut = false;
};

std::string shellQuoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Clients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vyr_frei0r_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    setenv("FREI0R_PATH", VYR_FREI0R_DIR, 1);
    // A small lossless clip; avi keeps 1/30 s time stamps, which both hosts
    // turn into the same frame times.
    const Output made =
        run("ffmpeg -v error -y -i " + shellQuoted(VYR_EXAMPLES_DIR "/pan_clip.mp4") +
            " -frames:v " + std::to_string(kFrames) + " -vf scale=" + std::to_string(kW) + ":" +
            std::to_string(kH) + " -c:v ffv1 -pix_fmt bgra " + shellQuoted(clip()));
    ASSERT_EQ(made.status, 0) << "ffmpeg (scripts/setup installs it): " << made.err;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + shellQuoted(dir)).c_str()); }

  static std::string clip() { return dir + "/clip.avi"; }

  // A client's command line, run under its own time limit: a client that
  // hangs fails its test with what it wrote to stderr, and `timeout` ends the
  // whole process group (a client's helpers, such as GStreamer's plugin
  // scanner, included).
  static Output run(const std::string& command, int limitSeconds = kClientSeconds) {
    Output result;
    const std::string errPath = dir + "/stderr.txt";
    const std::string limited = "timeout -k 5 " + std::to_string(limitSeconds) + " " + command;
    FILE* pipe = popen((limited + " 2>" + shellQuoted(errPath)).c_str(), "r");
    if (!pipe) return result;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
      result.out.insert(result.out.end(), buffer, buffer + n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    // 124: ended by the limit; 137: killed when the first signal did not end it.
    result.timedOut = result.status == 124 || result.status == 137;
    if (result.timedOut) {
      const std::string client = command.substr(0, command.find(' '));
      result.err = client + " still running after " + std::to_string(limitSeconds) +
                   " s and stopped; its stderr:\n" + result.err;
      std::printf("%s", (result.err + "\n").c_str());
    }
    return result;
  }

  // The clip through ffmpeg's frei0r filter, as raw RGBA frames.
  static Output ffmpegFrames(const std::string& params, int frames = kFrames) {
    std::string filter = "frei0r=vyr_threshold";
    if (!params.empty()) filter += ":" + params;
    return run("ffmpeg -v error -i " + shellQuoted(clip()) + " -frames:v " +
               std::to_string(frames) + " -vf " + shellQuoted(filter) +
               " -f rawvideo -pix_fmt rgba -");
  }

  // melt's avformat consumer writing raw RGBA frames to `out`, as a user runs
  // it; `args` name the clip and its filters.
  //
  // melt 7.12 and 7.30 start that consumer's thread before they mark the
  // consumer running (consumer_start in MLT's consumer_avformat.c). A thread
  // that reaches its frame loop first takes the consumer for stopped and
  // closes its file before the first frame: melt exits 0 at once with an empty
  // file or, when the thread ended before the mark, waits forever. It happens
  // under load with no frei0r filter at all, and every time when melt's main
  // thread is held back after pthread_create. No frame has reached a filter by
  // then, so the module plays no part (a module that cannot start passes the
  // frames through and says so on stderr). That outcome alone, an empty file,
  // is run again; `timeout` ends the waiting kind.
  //
  // `realTime` is the consumer's real_time: 0 renders on melt's own thread,
  // -1 on one rendering thread, -N on N threads at once (an editor's export
  // with parallel processing), each with its own instance of the filter.
  static Output meltToFile(const std::string& args, const std::string& out,
                           const std::string& realTime = "0") {
    Output melt;
    for (int attempt = 1; attempt <= kMeltAttempts; ++attempt) {
      std::remove(out.c_str());
      melt = run("melt " + args + " -consumer avformat:" + shellQuoted(out) +
                     " vcodec=rawvideo pix_fmt=rgba an=1 real_time=" + realTime,
                 kMeltSeconds);
      if (!isEmptyFile(out)) break;
      std::printf("melt stopped its consumer before the first frame (status %d), run %d of %d\n",
                  melt.status, attempt, kMeltAttempts);
    }
    return melt;
  }

  // Whether melt finished and wrote frames, with what it said if not.
  static ::testing::AssertionResult meltWroteFrames(const Output& melt, const std::string& out) {
    if (melt.timedOut) return ::testing::AssertionFailure() << melt.err;
    if (melt.status != 0)
      return ::testing::AssertionFailure()
             << "melt exited with status " << melt.status << "; its stderr:\n"
             << melt.err;
    if (access(out.c_str(), F_OK) != 0 || isEmptyFile(out))
      return ::testing::AssertionFailure()
             << "melt exited 0 but wrote no frame to " << out << "; its stderr:\n"
             << melt.err;
    return ::testing::AssertionSuccess();
  }

  static bool isEmptyFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file && file.tellg() == 0;
  }

  static Output decoded(const std::string& path) {
    return run("ffmpeg -v error -i " + shellQuoted(path) + " -f rawvideo -pix_fmt rgba -");
  }

  // The portrait photo filling `w` x `h`, as an RGBA PNG: decoded, it reaches
  // ffmpeg's filter without a conversion, as the decoder laid it out.
  static std::string portrait(int w, int h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string path = dir + "/portrait_" + size + ".png";
    if (access(path.c_str(), F_OK) != 0) {
      const std::string wh = std::to_string(w) + ":" + std::to_string(h);
      const Output made =
          run("ffmpeg -v error -y -i " + shellQuoted(kPhoto) + " -vf " +
              shellQuoted("scale=" + wh + ":force_original_aspect_ratio=increase,crop=" + wh +
                          ",format=rgba") +
              " " + shellQuoted(path));
      EXPECT_EQ(made.status, 0) << made.err;
    }
    return path;
  }

  // The portrait at 360x640 as a still clip of kStillFrames frames, lossless.
  static std::string stillClip() {
    const std::string path = dir + "/still.avi";
    if (access(path.c_str(), F_OK) != 0) {
      const Output made =
          run("ffmpeg -v error -y -loop 1 -framerate 30 -i " + shellQuoted(portrait(360, 640)) +
              " -frames:v " + std::to_string(kStillFrames) + " -c:v ffv1 -pix_fmt bgra " +
              shellQuoted(path));
      EXPECT_EQ(made.status, 0) << made.err;
    }
    return path;
  }

  // A file through gst-launch-1.0 with the module's element (properties by
  // name), as raw RGBA frames.
  static Output gstreamerFrames(const std::string& source, const std::string& properties) {
    const std::string out = dir + "/gst.rgba";
    const Output gst =
        run("gst-launch-1.0 -q " + source + " ! videoconvert ! frei0r-filter-vyr-fx-threshold " +
            properties +
            " ! videoconvert ! video/x-raw,format=RGBA ! filesink location=" + shellQuoted(out));
    if (gst.status != 0) return gst;
    Output frames = run("cat " + shellQuoted(out));
    frames.err = gst.err;
    return frames;
  }

  static constexpr const char* kPhoto = VYR_EXAMPLES_DIR "/hopper_portrait.jpg";
  // melt renders these clips in about 2 s on an idle machine; 35 s leaves a
  // loaded one room, and three runs stay within the test's 120 s limit.
  static constexpr int kMeltSeconds = 35;
  static constexpr int kMeltAttempts = 3;
  // Any other client run: far beyond what each takes on a loaded machine.
  static constexpr int kClientSeconds = 60;
  static constexpr int kStillFrames = 30;
  static std::string dir;
};

std::string Clients::dir;

// The look on a red background: every pixel is grey (the person, the three
// tones) or red-to-dark (the background); the input's own colours are gone.
double offPaletteShare(const std::vector<uint8_t>& rgba) {
  size_t off = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
    if (std::abs(g - b) > 10 || r + 10 < g) ++off;
  }
  return static_cast<double>(off) / static_cast<double>(rgba.size() / 4);
}

// Share of opaque pixels: with a transparent background, the person.
double personShare(const uint8_t* frame, size_t pixels) {
  size_t person = 0;
  for (size_t i = 0; i < pixels; ++i) person += frame[i * 4 + 3] >= 128;
  return static_cast<double>(person) / static_cast<double>(pixels);
}

TEST_F(Clients, FfmpegKeepsFramesAndSizeGivesTheLookAndRepeatsItself) {
  const Output first = ffmpegFrames("");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.size(), kFrameBytes * kFrames);
  EXPECT_LT(offPaletteShare(first.out), 0.005);

  const Output input =
      run("ffmpeg -v error -i " + shellQuoted(clip()) + " -f rawvideo -pix_fmt rgba -");
  EXPECT_GT(offPaletteShare(input.out), 0.1) << "the palette test must tell input from output";

  const Output second = ffmpegFrames("");
  EXPECT_TRUE(second.out == first.out) << "two runs differ";
}

TEST_F(Clients, FfmpegFindsThePersonOnALoopedPhotoFromTheFirstFrame) {
  // 256x300: frei0r asks for multiples of 8, ffmpeg passes any size.
  const int w = 256, h = 300, frames = 30;
  const Output out =
      run("ffmpeg -v error -loop 1 -framerate 30 -i " +
          shellQuoted(VYR_EXAMPLES_DIR "/hopper_portrait.jpg") + " -frames:v " +
          std::to_string(frames) + " -vf " +
          shellQuoted("scale=256:300,frei0r=vyr_threshold:0.5|0.38|0.55|Red|y|0.5|1|AI "
                      "Person|0.25") +
          " -f rawvideo -pix_fmt rgba -");
  ASSERT_EQ(out.status, 0) << out.err;
  const size_t pixels = size_t{w} * h;
  ASSERT_EQ(out.out.size(), pixels * 4 * frames);
  const double first = personShare(out.out.data(), pixels);
  const double last = personShare(out.out.data() + (frames - 1) * pixels * 4, pixels);
  EXPECT_GT(first, 0.2);
  EXPECT_LT(first, 0.9);
  EXPECT_NEAR(first, last, 0.03) << "first frame " << first << ", frame 30 " << last;
}

// ffmpeg 5.x hands the module rows padded to 64 bytes, 6.1 and later packed
// rows: at widths that are not a multiple of 16 a module taking the wrong rule
// sees a sheared picture and leaves the last rows unwritten. Every width must
// find the person as the unpadded 352 does, down to the bottom rows (the
// photo's person fills the bottom edge), from a decoder, after a conversion
// and from a phone's vertical H.264 clip. The shares are printed for the record.
TEST_F(Clients, FfmpegFindsThePersonAtEveryWidthAndWritesTheBottomRows) {
  enum class From { Decoder, Conversion, PhoneClip };
  struct Case {
    int w, h;
    From from;
  };
  const Case cases[] = {{352, 640, From::Decoder},    {360, 640, From::Decoder},
                        {360, 640, From::Conversion}, {1078, 1920, From::Decoder},
                        {1080, 1920, From::Decoder},  {1080, 1920, From::PhoneClip}};
  const char* const fromNames[] = {"from the decoder", "converted", "phone clip"};
  double referenceShare = 0.0, referenceBottom = 0.0;
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string wh = std::to_string(c.w) + ":" + std::to_string(c.h);
    const char* fromName = fromNames[static_cast<int>(c.from)];
    SCOPED_TRACE(size + " " + fromName);
    const std::string filter = "frei0r=vyr_threshold:0.5|0.38|0.55|Red|y|0.5|1|AI Person|0.25";
    std::string input;
    if (c.from == From::Conversion) {
      input = shellQuoted(kPhoto) + " -vf " +
              shellQuoted("scale=" + wh + ":force_original_aspect_ratio=increase,crop=" + wh + "," +
                          filter);
    } else if (c.from == From::PhoneClip) {
      const std::string clip = dir + "/phone_" + size + ".mp4";
      const Output made =
          run("ffmpeg -v error -y -loop 1 -framerate 30 -i " + shellQuoted(portrait(c.w, c.h)) +
              " -frames:v 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shellQuoted(clip));
      ASSERT_EQ(made.status, 0) << made.err;
      input = shellQuoted(clip) + " -vf " + shellQuoted(filter);
    } else {
      input = shellQuoted(portrait(c.w, c.h)) + " -vf " + shellQuoted(filter);
    }
    const Output out =
        run("ffmpeg -v error -i " + input + " -frames:v 1 -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(out.status, 0) << out.err;
    const size_t pixels = size_t{static_cast<size_t>(c.w)} * c.h;
    ASSERT_EQ(out.out.size(), pixels * 4);
    const size_t bottomRows = c.h / 50;
    const double share = personShare(out.out.data(), pixels);
    const double bottom =
        personShare(out.out.data() + (c.h - bottomRows) * c.w * 4, bottomRows * c.w);
    std::printf("person share %s %s: %.3f, bottom rows %.3f\n", size.c_str(), fromName, share,
                bottom);
    if (c.w == 352) {
      referenceShare = share;
      referenceBottom = bottom;
      EXPECT_GT(share, 0.2);
      EXPECT_GT(bottom, 0.5);
    }
    EXPECT_NEAR(share, referenceShare, 0.02) << "person share";
    EXPECT_NEAR(bottom, referenceBottom, 0.05) << "person share in the bottom rows";
  }
}

// ffmpeg 5.1 hands this chain's frames to the filter without a time (the
// same -2^63 units every frame): the grain must move all the same.
TEST_F(Clients, FfmpegFramesWithoutATimeStillMoveTheGrain) {
  const int w = 352, h = 640, frames = 8;
  const Output out = run("ffmpeg -v error -loop 1 -framerate 25 -i " + shellQuoted(portrait(w, h)) +
                         " -frames:v " + std::to_string(frames) +
                         " -vf format=rgb24,frei0r=vyr_threshold -f rawvideo -pix_fmt rgba -");
  ASSERT_EQ(out.status, 0) << out.err;
  const size_t frameBytes = size_t{w} * h * 4;
  ASSERT_EQ(out.out.size(), frameBytes * frames);
  const auto second = out.out.begin() + static_cast<long>(frameBytes);
  const auto last = out.out.begin() + static_cast<long>(frameBytes * (frames - 1));
  EXPECT_FALSE(std::equal(second, second + static_cast<long>(frameBytes), last))
      << "frames 2 and " << frames << " of a still picture are the same: the grain stood still";
}

// multifilesrc gives its buffers no timestamps, which GStreamer's frei0r
// element passes as its "no time": each frame counts as one after the last,
// so 30 frames of a still re-roll the grain about 12 times, as a clip's do.
TEST_F(Clients, GstreamerBuffersWithoutATimeStillMoveTheGrain) {
  const size_t frameBytes = size_t{360} * 640 * 4;
  const Output gst =
      gstreamerFrames("multifilesrc location=" + shellQuoted(portrait(360, 640)) +
                          " loop=true num-buffers=" + std::to_string(kStillFrames) + " ! pngdec",
                      "person=\"Whole Frame\"");
  ASSERT_EQ(gst.status, 0) << gst.err;
  ASSERT_EQ(gst.out.size(), frameBytes * kStillFrames);
  std::set<std::vector<uint8_t>> distinct;
  for (int f = 0; f < kStillFrames; ++f) {
    const auto frame = gst.out.begin() + static_cast<long>(frameBytes * f);
    distinct.emplace(frame, frame + static_cast<long>(frameBytes));
  }
  EXPECT_GE(distinct.size(), 11u) << "the grain stood still";
  EXPECT_LE(distinct.size(), 13u);
}

TEST_F(Clients, GstreamerIsFrameExactOnAStillClipAndRendersMeltsBytes) {
  const size_t frameBytes = size_t{360} * 640 * 4;
  // The grain moves with time; without it a still clip gives still frames
  // when every frame is drawn with its own analysis.
  const Output gst = gstreamerFrames(
      "filesrc location=" + shellQuoted(stillClip()) + " ! avidemux ! avdec_ffv1", "grain=0");
  ASSERT_EQ(gst.status, 0) << "gst-launch-1.0 (scripts/setup installs it): " << gst.err;
  ASSERT_EQ(gst.out.size(), frameBytes * kStillFrames);
  const auto first = gst.out.begin();
  const auto last = gst.out.begin() + static_cast<long>(frameBytes * (kStillFrames - 1));
  EXPECT_TRUE(std::equal(first, first + static_cast<long>(frameBytes), last))
      << "frame 1 and frame " << kStillFrames << " differ";
  EXPECT_LT(offPaletteShare(std::vector<uint8_t>(first, first + static_cast<long>(frameBytes))),
            0.005)
      << "the look was drawn";

  const std::string meltOut = dir + "/melt_still.nut";
  const Output melt =
      meltToFile(shellQuoted(stillClip()) + " -filter frei0r.vyr_threshold 2=0", meltOut);
  ASSERT_TRUE(meltWroteFrames(melt, meltOut));
  const Output meltFrames = decoded(meltOut);
  ASSERT_EQ(meltFrames.out.size(), gst.out.size());
  EXPECT_TRUE(meltFrames.out == gst.out) << "GStreamer and melt disagree on the same clip";
}

TEST_F(Clients, GstreamerFindsThePersonAt360And1080Wide) {
  struct Case {
    int w, h;
  };
  double reference = 0.0;
  for (const Case& c : {Case{352, 640}, Case{360, 640}, Case{1080, 1920}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Output out =
        gstreamerFrames("filesrc location=" + shellQuoted(portrait(c.w, c.h)) +
                            " ! pngdec ! imagefreeze num-buffers=1 ! video/x-raw,framerate=30/1",
                        "background=true person=\"AI Person\"");
    ASSERT_EQ(out.status, 0) << out.err;
    const size_t pixels = size_t{static_cast<size_t>(c.w)} * c.h;
    ASSERT_EQ(out.out.size(), pixels * 4);
    const double share = personShare(out.out.data(), pixels);
    if (c.w == 352) reference = share;
    EXPECT_GT(share, 0.2);
    EXPECT_NEAR(share, reference, 0.02);
  }
}

TEST_F(Clients, MeltRendersTheClipToTheSameBytesAsFfmpeg) {
  const std::string out = dir + "/melt.nut";
  const Output melt = meltToFile(shellQuoted(clip()) + " -filter frei0r.vyr_threshold", out);
  ASSERT_TRUE(meltWroteFrames(melt, out));
  const Output frames = decoded(out);
  EXPECT_EQ(frames.out.size(), kFrameBytes * kFrames);
  const Output ffmpeg = ffmpegFrames("");
  EXPECT_TRUE(frames.out == ffmpeg.out) << "melt and ffmpeg disagree on the same frames";
}

// Share of pixels in the red of the background, over the picture's rectangle.
struct Rect {
  int x0, y0, x1, y1;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
double redShare(const uint8_t* frame, int w, const Rect& r) {
  size_t red = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      const uint8_t* p = frame + (static_cast<size_t>(y) * w + x) * 4;
      red += p[0] > 150 && p[1] < 60 && p[2] < 60 && p[3] == 255;
    }
  return static_cast<double>(red) / (static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0));
}

// A clip of another shape than the project (melt's profile, as an editor's
// project sets it): MLT fits it in with transparent bars before the filter.
// They are not the clip's alpha: Auto finds the person as AI Person does, and
// the bars stay transparent.
TEST_F(Clients, MeltFindsThePersonInALetterboxedOrPillarboxedClipAndKeepsTheBarsClear) {
  struct Case {
    const char* name;
    int w, h;                // the project
    int pictureW, pictureH;  // the clip
  };
  const Case cases[] = {{"4:3 clip in a 16:9 project (pillarbox)", 640, 360, 480, 360},
                        {"16:9 clip in a 4:3 project (letterbox)", 480, 360, 480, 270}};
  const int frames = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = dir + "/profile";
    {
      std::ofstream file(profile);
      file << "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << c.w
           << "\nheight=" << c.h
           << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num="
           << c.w << "\ndisplay_aspect_den=" << c.h << "\ncolorspace=709\n";
    }
    const std::string clipOfShape = dir + "/clip_of_shape.avi";
    const Output made =
        run("ffmpeg -v error -y -loop 1 -framerate 25 -i " +
            shellQuoted(portrait(c.pictureW, c.pictureH)) + " -frames:v " + std::to_string(frames) +
            " -c:v ffv1 -pix_fmt bgra " + shellQuoted(clipOfShape));
    ASSERT_EQ(made.status, 0) << made.err;
    const Rect picture{(c.w - c.pictureW) / 2, (c.h - c.pictureH) / 2, (c.w + c.pictureW) / 2,
                       (c.h + c.pictureH) / 2};
    // One line of the picture's edge aside: the host's scaling may soften it.
    const Rect withEdge{picture.x0 - 1, picture.y0 - 1, picture.x1 + 1, picture.y1 + 1};

    double share[2] = {0.0, 0.0};
    const char* const modes[2] = {"AI Person", "Auto"};
    for (int m = 0; m < 2; ++m) {
      SCOPED_TRACE(modes[m]);
      const std::string out = dir + "/melt_bars.nut";
      const Output melt =
          meltToFile("-profile " + shellQuoted(profile) + " " + shellQuoted(clipOfShape) +
                         " -filter frei0r.vyr_threshold \"7=" + modes[m] + "\"",
                     out);
      ASSERT_TRUE(meltWroteFrames(melt, out));
      const Output rendered = decoded(out);
      const size_t frameBytes = size_t{static_cast<size_t>(c.w)} * c.h * 4;
      ASSERT_EQ(rendered.out.size(), frameBytes * frames);
      const uint8_t* last = rendered.out.data() + frameBytes * (frames - 1);
      share[m] = redShare(last, c.w, picture);
      std::printf("%s, %s: red background over %.1f %% of the picture\n", c.name, modes[m],
                  share[m] * 100.0);
      int opaqueBarPixels = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if (!withEdge.contains(x, y))
            opaqueBarPixels += last[(static_cast<size_t>(y) * c.w + x) * 4 + 3] != 0;
      EXPECT_EQ(opaqueBarPixels, 0) << "the bars stay transparent";
    }
    EXPECT_GT(share[0], 0.15) << "AI Person separates the person";
    EXPECT_NEAR(share[1], share[0], 0.02) << "Auto as AI Person";
  }
}

// melt's parallel rendering gives each rendering thread an instance of the
// filter, and the frames go to whichever thread is free: each instance sees
// some of them, in no set order. Every frame must still come out as the
// serial render has it, run after run.
TEST_F(Clients, MeltRendersTheSameBytesSeriallyAndInParallel) {
  std::vector<uint8_t> frames[3];
  const char* const realTimes[3] = {"-1", "-2", "-2"};
  for (int render = 0; render < 3; ++render) {
    SCOPED_TRACE(std::string("real_time=") + realTimes[render] + ", run " + std::to_string(render));
    const std::string out = dir + "/melt_threads" + std::to_string(render) + ".nut";
    const Output melt =
        meltToFile(shellQuoted(clip()) + " -filter frei0r.vyr_threshold", out, realTimes[render]);
    ASSERT_TRUE(meltWroteFrames(melt, out));
    frames[render] = decoded(out).out;
    ASSERT_EQ(frames[render].size(), kFrameBytes * kFrames);
  }
  for (int render = 1; render < 3; ++render) {
    std::string differing;
    for (size_t f = 0; f < kFrames; ++f) {
      const auto a = frames[0].begin() + static_cast<long>(kFrameBytes * f);
      const auto b = frames[render].begin() + static_cast<long>(kFrameBytes * f);
      if (!std::equal(a, a + static_cast<long>(kFrameBytes), b))
        differing += " " + std::to_string(f);
    }
    EXPECT_EQ(differing, "") << "parallel run " << render
                             << ": frames that differ from the serial render";
  }
}

TEST_F(Clients, TwoInstancesInOneProcessWorkSideBySide) {
  const std::string common = "0.5|0.38|0.55|";
  const std::string tail = "|n|0.5|1|Whole Frame";
  const Output both = run(
      "ffmpeg -v error -i " + shellQuoted(clip()) + " -frames:v 3 -filter_complex " +
      shellQuoted("split[a][b];[a]frei0r=vyr_threshold:" + common + "Red" + tail +
                  "[x];[b]frei0r=vyr_threshold:" + common + "Blue" + tail + "[y];[x][y]vstack") +
      " -f rawvideo -pix_fmt rgba -");
  ASSERT_EQ(both.status, 0) << both.err;
  const Output red = ffmpegFrames(common + "Red" + tail, 3);
  const Output blue = ffmpegFrames(common + "Blue" + tail, 3);
  ASSERT_EQ(both.out.size(), 2 * kFrameBytes * 3);
  for (size_t f = 0; f < 3; ++f) {
    const auto frame = both.out.begin() + static_cast<long>(2 * kFrameBytes * f);
    EXPECT_TRUE(std::equal(frame, frame + kFrameBytes, red.out.begin() + kFrameBytes * f));
    EXPECT_TRUE(std::equal(frame + kFrameBytes, frame + 2 * kFrameBytes,
                           blue.out.begin() + kFrameBytes * f));
  }
  EXPECT_FALSE(red.out == blue.out);
}

TEST_F(Clients, BadValuesAreClampedOrRefused) {
  const std::string tail = "|0.38|0.55|Red|n|0.5|1|Whole Frame";
  const Output clamped = ffmpegFrames("1.7" + tail, 2);
  const Output top = ffmpegFrames("1" + tail, 2);
  ASSERT_EQ(clamped.status, 0) << clamped.err;
  EXPECT_TRUE(clamped.out == top.out) << "a double above 1 is taken as 1";

  const Output purple = ffmpegFrames("0.5|0.38|0.55|Purple|n|0.5|1|Whole Frame", 2);
  const Output red = ffmpegFrames("0.5|0.38|0.55|Red|n|0.5|1|Whole Frame", 2);
  ASSERT_EQ(purple.status, 0) << purple.err;
  EXPECT_TRUE(purple.out == red.out) << "an unknown name leaves the default";
  EXPECT_NE(purple.err.find("\"Purple\" is not one of Red, Blue"), std::string::npos) << purple.err;

  const Output byIndex = ffmpegFrames("0.5|0.38|0.55|1|n|0.5|1|Whole Frame", 2);
  const Output blue = ffmpegFrames("0.5|0.38|0.55|blue|n|0.5|1|Whole Frame", 2);
  EXPECT_TRUE(byIndex.out == blue.out) << "an index stands for its name, names in any case";
  EXPECT_FALSE(blue.out == red.out);

  const Output notANumber = ffmpegFrames("abc" + tail, 2);
  EXPECT_NE(notANumber.status, 0) << "ffmpeg refuses a double it cannot read";
}

// Hosts set every parameter again before each frame: a bad value is said
// once, whatever the client and however many frames. An option index out of
// range is refused as a name out of the list is, and the value stays.
TEST_F(Clients, EachBadValueIsSaidOnceInEveryClientAndLeavesTheValueAsItWas) {
  const std::string head = "0.5|0.38|0.55|", tail = "|n|0.5|1|Whole Frame";
  const Output red = ffmpegFrames(head + "Red" + tail);
  ASSERT_EQ(red.status, 0) << red.err;
  auto timesSaid = [](const std::string& err, const std::string& value) {
    const std::string line = "BG Color: \"" + value + "\" is not one of Red, Blue";
    size_t count = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    return count;
  };
  for (const char* value : {"Purple", "7", "99", "-1"}) {
    SCOPED_TRACE(value);
    const Output ffmpeg = ffmpegFrames(head + value + tail);
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    EXPECT_EQ(timesSaid(ffmpeg.err, value), 1u) << "ffmpeg:\n" << ffmpeg.err;
    EXPECT_TRUE(ffmpeg.out == red.out) << "ffmpeg: the value is left as it was (Red)";
  }

  const std::string meltRedOut = dir + "/melt_red.nut";
  const Output meltRed = meltToFile(
      shellQuoted(clip()) + " -filter frei0r.vyr_threshold \"7=Whole Frame\"", meltRedOut);
  ASSERT_TRUE(meltWroteFrames(meltRed, meltRedOut));
  for (const char* value : {"Purple", "7"}) {
    SCOPED_TRACE(value);
    const std::string out = dir + "/melt_bad.nut";
    const Output melt = meltToFile(
        shellQuoted(clip()) + " -filter frei0r.vyr_threshold 3=" + value + " \"7=Whole Frame\"",
        out);
    ASSERT_TRUE(meltWroteFrames(melt, out));
    EXPECT_EQ(timesSaid(melt.err, value), 1u) << "melt, " << kFrames << " frames:\n" << melt.err;
    EXPECT_TRUE(decoded(out).out == decoded(meltRedOut).out) << "melt: the value is left as it was";

    const Output gst =
        gstreamerFrames("filesrc location=" + shellQuoted(clip()) + " ! avidemux ! avdec_ffv1",
                        std::string("bg-color=") + value + " person=\"Whole Frame\"");
    ASSERT_EQ(gst.status, 0) << gst.err;
    EXPECT_EQ(gst.out.size(), kFrameBytes * kFrames);
    EXPECT_EQ(timesSaid(gst.err, value), 1u) << "gst-launch-1.0, " << kFrames << " frames:\n"
                                             << gst.err;
  }
}

// A keyed layer as straight RGBA: every alpha from 0 to 255 across, colours
// changing down the rows, as a file ffmpeg reads without a conversion.
std::vector<uint8_t> alphaRamp(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(y * 37 + x);
      p[1] = static_cast<uint8_t>(255 - y * 23);
      p[2] = static_cast<uint8_t>(y * 91 + 3 * x);
      p[3] = static_cast<uint8_t>(x);
    }
  return rgba;
}

// Input Alpha over a transparent background: the layer's alpha is the
// output's, its soft edge as soft as it came. Mix 0: the layer's own bytes,
// colours at the lowest alphas included.
TEST_F(Clients, FfmpegKeepsAKeyedLayersAlphaAndGivesItsBytesBackAtMixZero) {
  const int w = 256, h = 16;
  const std::vector<uint8_t> ramp = alphaRamp(w, h);
  const std::string path = dir + "/ramp.rgba";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(ramp.data()), static_cast<long>(ramp.size()));
  }
  auto through = [&](const std::string& params) {
    return run("ffmpeg -v error -f rawvideo -pix_fmt rgba -s " + std::to_string(w) + "x" +
               std::to_string(h) + " -i " + shellQuoted(path) + " -vf " +
               shellQuoted("frei0r=vyr_threshold:" + params) + " -f rawvideo -pix_fmt rgba -");
  };

  const Output keyed = through("0.5|0.38|0.55|Red|y|0.5|1|Input Alpha|0.25");
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  ASSERT_EQ(keyed.out.size(), ramp.size());
  int alphaError = 0;
  for (size_t i = 3; i < ramp.size(); i += 4)
    alphaError = std::max(alphaError, std::abs(keyed.out[i] - ramp[i]));
  std::printf(
      "Input Alpha, Background Transparent: alpha 32, 64, 128, 192 come out as %d, %d, "
      "%d, %d; largest alpha error %d\n",
      keyed.out[32 * 4 + 3], keyed.out[64 * 4 + 3], keyed.out[128 * 4 + 3], keyed.out[192 * 4 + 3],
      alphaError);
  EXPECT_LE(alphaError, 1) << "alpha 32 comes out as " << int(keyed.out[32 * 4 + 3]) << ", 128 as "
                           << int(keyed.out[128 * 4 + 3]);

  for (const char* mix : {"0", "0.001"}) {
    SCOPED_TRACE(std::string("Mix ") + mix);
    const Output bypass =
        through(std::string("0.5|0.38|0.55|Red|n|0.5|") + mix + "|Input Alpha|0.25");
    ASSERT_EQ(bypass.status, 0) << bypass.err;
    ASSERT_EQ(bypass.out.size(), ramp.size());
    // The largest error over alphas [from, to]; colours of alpha 0 included.
    const int bands[][2] = {{0, 0}, {1, 2}, {3, 8}, {9, 16}, {17, 255}};
    std::printf("Mix %s: largest byte error at alpha", mix);
    int worst = 0;
    for (const auto& band : bands) {
      int error = 0;
      for (size_t i = 0; i < ramp.size(); ++i)
        if (ramp[i | 3] >= band[0] && ramp[i | 3] <= band[1])
          error = std::max(error, std::abs(bypass.out[i] - ramp[i]));
      std::printf(" %d-%d: %d,", band[0], band[1], error);
      worst = std::max(worst, error);
    }
    std::printf("\n");
    EXPECT_EQ(worst, 0);
  }
}

TEST_F(Clients, MeltListsTheParametersInFrei0rTypes) {
  const Output query = run("melt -query filter=frei0r.vyr_threshold");
  ASSERT_EQ(query.status, 0) << query.err;
  const std::string text(query.out.begin(), query.out.end());
  for (const char* expected :
       {"title: Vyr FX Threshold",
        "title: Threshold\n    description: \"Look: 0 to 1\"\n    "
        "type: float",
        "title: BG Color", "default: Red", "title: Background", "type: boolean", "title: Person",
        "default: Auto", "title: Edge Soft"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
