// vyr-render with the clips people really have: cut and joined recordings,
// colour-tagged and HDR video, alpha in every codec that carries it, cover
// pictures, audio MP4 takes only with a flag, files without video, and stops
// inside a long pause. Every input is made by ffmpeg here, small and short.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/tools/cli_run.h"

namespace {

using clitest::run;
using clitest::RunResult;
using Fields = std::map<std::string, std::string>;

class ClipCli : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vyr-clip-test-XXXXXX";
    scratch_ = mkdtemp(pattern);
  }
  static void TearDownTestSuite() { clitest::removeTree(scratch_); }

  static std::string path(const std::string& name) { return scratch_ + "/" + name; }
  static bool make(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, scratch_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
  }
  static RunResult render(std::vector<std::string> args) {
    args.insert(args.begin(), VYR_RENDER_PATH);
    return run(args, scratch_);
  }
  // ffprobe's compact lines, each as its fields; "section" names the kind.
  static std::vector<Fields> probe(const std::string& file, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-of", "compact", file});
    const RunResult r = run(argv, scratch_);
    std::vector<Fields> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) {
      Fields f;
      std::istringstream items(line);
      std::string item;
      std::getline(items, item, '|');
      f["section"] = item;
      while (std::getline(items, item, '|')) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) f[item.substr(0, eq)] = item.substr(eq + 1);
      }
      if (f.size() > 1) lines.push_back(f);
    }
    return lines;
  }
  static Fields stream(const std::string& file, const std::string& type,
                       const std::string& entries) {
    for (const Fields& f : probe(file, {"-show_entries", "stream=codec_type," + entries}))
      if (f.count("codec_type") && f.at("codec_type") == type) return f;
    return {};
  }
  // One pixel of the first frame, decoded as RGBA by ffmpeg with `filters`
  // before the crop.
  static std::vector<int> pixel(const std::string& file, int x, int y,
                                const std::string& filters = "") {
    const std::string crop = (filters.empty() ? "" : filters + ",") +
                             "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y);
    const std::string raw = path("pixel.raw");
    const RunResult r = run({"ffmpeg", "-v", "error", "-y", "-i", file, "-frames:v", "1", "-vf",
                             crop, "-f", "rawvideo", "-pix_fmt", "rgba", raw},
                            scratch_);
    const std::vector<uint8_t> bytes = testsupport::readBytes(raw);
    unlink(raw.c_str());
    if (r.exitCode != 0 || bytes.size() != 4) return {};
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  static std::string scratch_;
};
std::string ClipCli::scratch_;

std::vector<double> times(const std::vector<Fields>& lines, const char* key) {
  std::vector<double> out;
  for (const Fields& f : lines) {
    const auto it = f.find(key);
    if (it != f.end() && it->second != "N/A") out.push_back(std::atof(it->second.c_str()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kSource = "testsrc=size=64x36:rate=10";

// A transport stream of 3 s at 10 fps, a key frame every second, with sound.
bool makeTransportStream(const std::string& file) {
  return ClipCli::make({"-f",   "lavfi", "-i",       kSource,
                        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=48000",
                        "-t",   "3",     "-c:v",     "libx264",
                        "-g",   "10",    "-pix_fmt", "yuv420p",
                        "-c:a", "aac",   "-f",       "mpegts",
                        file});
}

// The frames' times are the ones ffmpeg decodes them at: frames that cannot be
// decoded take no time, timestamps that restart are joined up, and the sound
// keeps its distance to the first frame that shows.
TEST_F(ClipCli, FrameTimesAreTheDecodedFramesTimes) {
  ASSERT_TRUE(makeTransportStream(path("whole.ts")));
  const std::string whole = testsupport::readText(path("whole.ts"));
  // Cut a few packets into the first group of pictures: its frames reference
  // a key frame that is gone.
  clitest::writeText(path("cut.ts"), whole.substr((whole.size() / 188 * 6 / 100) * 188));
  clitest::writeText(path("joined.ts"), whole + whole);
  ASSERT_TRUE(make({"-f",   "lavfi", "-i",      kSource,    "-itsoffset",
                    "0.5",  "-f",    "lavfi",   "-i",       "sine=sample_rate=48000",
                    "-map", "0",     "-map",    "1",        "-t",
                    "2",    "-c:v",  "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac",   "-f",      "mpegts",   path("late_sound.ts")}));
  struct Case {
    const char* input;
    int frames;       // decoded
    double duration;  // from the first frame to the last
  } cases[] = {
      {"cut.ts", -1, -1.0},  // as many as decode, over their own span
      {"joined.ts", 60, 5.9},
      {"late_sound.ts", 20, 1.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string in = path(c.input);
    const std::vector<double> decoded =
        times(probe(in, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"}), "pts_time");
    ASSERT_FALSE(decoded.empty());
    const double soundStart = std::atof(stream(in, "audio", "start_time")["start_time"].c_str());
    const RunResult r = render({in, "-o", path("out.mp4"), "-y", "--fast", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<double> out = times(
        probe(path("out.mp4"), {"-select_streams", "v:0", "-show_entries", "packet=pts_time"}),
        "pts_time");
    ASSERT_FALSE(out.empty());
    const int frames = c.frames > 0 ? c.frames : static_cast<int>(decoded.size());
    const double duration = c.duration > 0 ? c.duration : decoded.back() - decoded.front();
    EXPECT_EQ(static_cast<int>(out.size()), frames);
    EXPECT_NEAR(out.back() - out.front(), duration, 0.002);
    double closest = 1.0;
    for (size_t i = 1; i < out.size(); ++i) closest = std::min(closest, out[i] - out[i - 1]);
    EXPECT_GT(closest, 0.05) << "frames closer than half a frame apart";
    // The first frame that shows is as far from the sound's start as in the
    // input.
    const double outVideo =
        std::atof(stream(path("out.mp4"), "video", "start_time")["start_time"].c_str());
    const double outSound =
        std::atof(stream(path("out.mp4"), "audio", "start_time")["start_time"].c_str());
    EXPECT_NEAR(outVideo - outSound, decoded.front() - soundStart, 0.03);
  }
}

// The MP4 is encoded with the matrix it is tagged with; untagged input is
// tagged BT.709, tagged input keeps its tags, HDR is tagged through with a note.
TEST_F(ClipCli, ColoursAreEncodedAndTaggedAsTheInputSays) {
  struct Case {
    const char* name;
    std::vector<std::string> tags;  // the input's, as encoder options (ffmpeg 5)...
    std::string frameTags;          // ...and on the frames (ffmpeg 7 tags the stream from them)
    std::string inputMatrix;        // how the input is encoded (ffmpeg reads untagged as BT.601)
    std::string playerMatrix;       // how a player decodes the output
    std::string primaries, transfer, matrix;
    bool hdrNote;
  } cases[] = {
      {"untagged",
       {},
       "color_primaries=unknown:color_trc=unknown:colorspace=unknown",
       "bt601",
       "bt709",
       "bt709",
       "bt709",
       "bt709",
       false},
      {"BT.601",
       {"-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m"},
       "color_primaries=smpte170m:color_trc=smpte170m:colorspace=smpte170m",
       "smpte170m",
       "smpte170m",
       "smpte170m",
       "smpte170m",
       "smpte170m",
       false},
      {"PAL BT.470BG",
       {"-color_primaries", "bt470bg", "-color_trc", "gamma28", "-colorspace", "bt470bg"},
       "color_primaries=bt470bg:color_trc=bt470bg:colorspace=bt470bg",
       "bt470",
       "bt470",
       "bt470bg",
       "bt470bg",
       "bt470bg",
       false},
      {"HDR PQ",
       {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"},
       "color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc",
       "bt2020",
       "bt2020",
       "bt2020",
       "smpte2084",
       "bt2020nc",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path("green.mp4");
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "color=c=0x00FF00:size=64x36:rate=10",
        "-frames:v",
        "3",
        "-vf",
        "scale=out_color_matrix=" + c.inputMatrix + ",format=yuv420p,setparams=" + c.frameTags,
        "-c:v",
        "libx264"};
    args.insert(args.end(), c.tags.begin(), c.tags.end());
    args.push_back(in);
    ASSERT_TRUE(make(args));
    Fields made = stream(in, "video", "color_primaries,color_space");
    if (c.tags.empty()) {
      for (const char* key : {"color_primaries", "color_space"})
        EXPECT_TRUE(made[key].empty() || made[key] == "unknown")
            << key << " of the input: " << made[key];
    } else {
      EXPECT_EQ(made["color_primaries"], c.primaries) << "the input as made";
      EXPECT_EQ(made["color_space"], c.matrix) << "the input as made";
    }
    const RunResult r = render({in, "-o", path("out.mp4"), "-y", "--fast", "--set", "Mix=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("HDR") != std::string::npos, c.hdrNote) << r.err;
    Fields out =
        stream(path("out.mp4"), "video", "color_primaries,color_transfer,color_space,color_range");
    EXPECT_EQ(out["color_primaries"], c.primaries);
    EXPECT_EQ(out["color_transfer"], c.transfer);
    EXPECT_EQ(out["color_space"], c.matrix);
    EXPECT_EQ(out["color_range"], "tv");
    // Decoded as a player does with that matrix, green is still pure green.
    const std::vector<int> green =
        pixel(path("out.mp4"), 32, 18, "scale=in_color_matrix=" + c.playerMatrix);
    ASSERT_EQ(green.size(), 4u);
    EXPECT_LE(green[0], 12);
    EXPECT_GE(green[1], 243);
    EXPECT_LE(green[2], 12);
  }
}

// "Person = Input Alpha" sees the clip's own alpha in every codec that carries
// it: the transparent half is background (transparent), the opaque half the
// person.
TEST_F(ClipCli, AlphaIsReadFromEveryCodecThatCarriesIt) {
  const std::string halfClear =
      "color=c=0x3080C0:size=64x36:rate=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
      "a='if(lt(X,32),0,255)'";
  struct Case {
    const char* file;
    std::vector<std::string> codec;
  } cases[] = {
      {"alpha.webm", {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"}},
      {"alpha_vp8.webm", {"-c:v", "libvpx", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0"}},
      {"alpha_qtrle.mov", {"-c:v", "qtrle", "-pix_fmt", "argb"}},
      {"alpha_png.mov", {"-c:v", "png", "-pix_fmt", "rgba"}},
      {"alpha_prores.mov", {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"-f", "lavfi", "-i", halfClear, "-frames:v", "3"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.push_back(path(c.file));
    ASSERT_TRUE(make(args));
    const RunResult r =
        render({path(c.file), "-o", path("alpha_%02d.png"), "-y", "--fast", "--quiet", "--set",
                "Person=Input Alpha", "--set", "Background=Transparent"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<int> clear = pixel(path("alpha_03.png"), 8, 18);
    const std::vector<int> opaque = pixel(path("alpha_03.png"), 56, 18);
    ASSERT_EQ(clear.size(), 4u);
    ASSERT_EQ(opaque.size(), 4u);
    EXPECT_EQ(clear[3], 0) << "the transparent half is taken for the person";
    EXPECT_EQ(opaque[3], 255);
  }
}

// A cover picture or a lone frame ahead of the video is not what the file
// shows: the real video stream is rendered.
TEST_F(ClipCli, TheVideoIsTheStreamThatMoves) {
  ASSERT_TRUE(make({"-f", "lavfi", "-i", kSource, "-frames:v", "5", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", path("moving.mp4")}));
  ASSERT_TRUE(
      make({"-f", "lavfi", "-i", "color=c=red:size=40x40", "-frames:v", "1", path("cover.png")}));
  // Matroska keeps the still first and unmarked; MP4 marks it as cover art.
  ASSERT_TRUE(make({"-i", path("cover.png"), "-i", path("moving.mp4"), "-map", "0", "-map", "1",
                    "-c:v:0", "mjpeg", "-c:v:1", "copy", path("still_first.mkv")}));
  ASSERT_TRUE(
      make({"-i", path("cover.png"), "-i", path("moving.mp4"), "-map", "0", "-map", "1", "-c:v:0",
            "png", "-c:v:1", "copy", "-disposition:v:0", "attached_pic", path("cover_art.mp4")}));
  for (const char* file : {"still_first.mkv", "cover_art.mp4"}) {
    SCOPED_TRACE(file);
    const RunResult r = render({path(file), "-o", path("out.mp4"), "-y", "--fast", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Fields out = stream(path("out.mp4"), "video", "width,height");
    EXPECT_EQ(out["width"], "64");
    EXPECT_EQ(out["height"], "36");
    const std::vector<Fields> packets =
        probe(path("out.mp4"), {"-select_streams", "v:0", "-show_entries", "packet=pts_time"});
    EXPECT_EQ(times(packets, "pts_time").size(), 5u);
  }
}

// A clip tagged with a rotation comes out as it is shown: a mark in the
// stored top-left corner ends up where the turn takes it.
TEST_F(ClipCli, RotatedClipsComeOutAsShown) {
  ASSERT_TRUE(
      make({"-f", "lavfi", "-i", "color=c=black:size=64x36:rate=10,drawbox=0:0:16:12:white:fill",
            "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", path("marked.mp4")}));
  struct Case {
    int rotate;  // counter-clockwise, as the display matrix says
    int width, height;
    int markX, markY;  // a pixel inside the mark as shown
  } cases[] = {
      {90, 36, 64, 6, 58},    // turned left: the mark goes to the bottom left
      {270, 36, 64, 30, 6},   // turned right (ffprobe says -90): to the top right
      {180, 64, 36, 58, 30},  // upside down: to the bottom right
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    std::string error;
    ASSERT_TRUE(clitest::makeRotatedClip(path("marked.mp4"), c.rotate, path("turned.mp4"), scratch_,
                                         &error))
        << error;
    const RunResult r = render({path("turned.mp4"), "-o", path("turned_%02d.png"), "-y", "--fast",
                                "--quiet", "--set", "Mix=0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Fields shown = stream(path("turned_01.png"), "video", "width,height");
    EXPECT_EQ(shown["width"], std::to_string(c.width));
    EXPECT_EQ(shown["height"], std::to_string(c.height));
    const std::vector<int> mark = pixel(path("turned_01.png"), c.markX, c.markY);
    const std::vector<int> opposite =
        pixel(path("turned_01.png"), c.width - 1 - c.markX, c.height - 1 - c.markY);
    ASSERT_EQ(mark.size(), 4u);
    ASSERT_EQ(opposite.size(), 4u);
    EXPECT_GT(mark[0], 200) << "the mark is not where the turn takes it";
    EXPECT_LT(opposite[0], 50);
  }
}

// A file with nothing to render says what it holds; no message points at an
// ffmpeg message that was never printed.
TEST_F(ClipCli, FilesWithoutVideoSayWhatTheyHold) {
  ASSERT_TRUE(make({"-f", "lavfi", "-i", "sine=d=0.3", "-c:a", "libmp3lame", path("sound.mp3")}));
  ASSERT_TRUE(
      make({"-f", "lavfi", "-i", "color=c=red:size=40x40", "-frames:v", "1", path("cover.png")}));
  ASSERT_TRUE(make({"-i", path("sound.mp3"), "-i", path("cover.png"), "-map", "0", "-map", "1",
                    "-c:a", "copy", "-c:v", "mjpeg", "-disposition:v", "attached_pic",
                    path("sound_with_cover.mp3")}));
  clitest::writeText(path("words.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  ASSERT_TRUE(make({"-i", path("words.srt"), path("words.mkv")}));
  // A video track whose every packet was dropped: no stream is left.
  ASSERT_TRUE(make({"-f", "lavfi", "-i", kSource, "-frames:v", "3", "-c:v", "libx264", "-bsf:v",
                    "noise=drop=1", path("no_frames.mp4")}));
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"sound.mp3", "holds audio but no video"},
      {"sound_with_cover.mp3", "only a cover picture"},
      {"words.mkv", "holds subtitles but no video"},
      {"no_frames.mp4", "no video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const char* output : {"x.mp4", "x.png"}) {
      const RunResult r = render({path(c.file), "-o", path(output), "--fast"});
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("above"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    }
  }
}

// Without ffmpeg a clip cannot be read, and the message says so rather than
// pointing at an ffmpeg message that was never printed.
TEST_F(ClipCli, WithoutFfprobeAClipIsRefusedWithTheReason) {
  ASSERT_TRUE(make({"-f", "lavfi", "-i", kSource, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", path("plain.mp4")}));
  const RunResult r = run({"env", "PATH=" + scratch_ + "/no-such-folder", VYR_RENDER_PATH,
                           path("plain.mp4"), "-o", path("x.mp4")},
                          scratch_);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot start ffprobe"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("above"), std::string::npos) << r.err;
}

// An ffmpeg too old for the options clips need (here one that says it is
// 4.4 and takes nothing) is named with its version, before any work.
TEST_F(ClipCli, AnFfmpegTooOldForClipsIsNamedWithItsVersion) {
  ASSERT_TRUE(make({"-f", "lavfi", "-i", kSource, "-frames:v", "3", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", path("plain.mp4")}));
  const std::string bin = path("old-ffmpeg");
  mkdir(bin.c_str(), 0755);
  clitest::writeText(bin + "/ffmpeg",
                     "#!/bin/sh\n"
                     "if [ \"$*\" = \"-hide_banner -version\" ]; then\n"
                     "  echo 'ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021'\n"
                     "  exit 0\n"
                     "fi\n"
                     "echo \"Unrecognized option '$1'\" >&2\n"
                     "exit 1\n");
  chmod((bin + "/ffmpeg").c_str(), 0755);
  const char* systemPath = std::getenv("PATH");
  const RunResult r = run({"env", "PATH=" + bin + ":" + (systemPath ? systemPath : "/usr/bin:/bin"),
                           VYR_RENDER_PATH, path("plain.mp4"), "-o", path("old.mp4")},
                          scratch_);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("ffmpeg 4.4.2-0ubuntu0.22.04.1 is too old"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("5.1 or later"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("above"), std::string::npos) << r.err;
  EXPECT_NE(access(path("old.mp4").c_str(), F_OK), 0) << "nothing written";
}

// Sound MP4 holds is copied as it is (FLAC too); any other becomes AAC.
TEST_F(ClipCli, SoundIsCopiedWhenMp4HoldsItElseAac) {
  struct Case {
    const char* codec;
    const char* container;
    const char* out;
  } cases[] = {
      {"flac", "mkv", "flac"}, {"libopus", "mkv", "opus"},  {"alac", "mov", "alac"},
      {"mp3", "mkv", "mp3"},   {"pcm_s16le", "mkv", "aac"}, {"libvorbis", "mkv", "aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const std::string in = path(std::string("sound.") + c.container);
    ASSERT_TRUE(make({"-f", "lavfi", "-i", kSource, "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000", "-t", "0.6", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-c:a", c.codec, in}));
    const RunResult r = render({in, "-o", path("out.mp4"), "-y", "--fast", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(stream(path("out.mp4"), "audio", "codec_name")["codec_name"], c.out);
  }
}

// A stop inside a long pause of a variable-rate clip rendered live is
// honoured at once, not when the next frame is due, and the only word is ours.
TEST_F(ClipCli, StopInsideALongPauseIsHonouredAtOnce) {
  // Frames at 0, 0.1 and 30 s.
  ASSERT_TRUE(
      make({"-f", "lavfi", "-i", kSource, "-frames:v", "3", "-vf",
            "settb=1/1000,setpts='if(eq(N,2),30/TB,N*0.1/TB)'", "-fps_mode", "passthrough", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-enc_time_base", "1/1000", path("pause.mkv")}));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string dir = path("pause_out");
    mkdir(dir.c_str(), 0755);
    const std::string errPath = path("pause.err");
    const pid_t pid = clitest::start(
        {VYR_RENDER_PATH, path("pause.mkv"), "-o", dir + "/out.mp4", "--quiet", "--live"}, errPath);
    bool writing = false;
    for (int i = 0; i < 12000 && !writing; ++i) {  // up to a minute on a busy machine
      writing = !testsupport::namesIn(dir).empty();
      if (!writing) usleep(5000);
    }
    // Well into the pause, whenever the run opens its output.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(pid, signal);
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    // Generous next to a prompt stop, far short of the 30 s pause.
    while (!ended && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    const std::string err = testsupport::readText(errPath);
    ASSERT_TRUE(writing) << err;
    EXPECT_TRUE(ended) << "still running 10 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << err;
    EXPECT_EQ(err, "vyr-render: interrupted\n");
    EXPECT_TRUE(testsupport::namesIn(dir).empty());
    clitest::removeTree(dir);
    unlink(errPath.c_str());
  }
}

}  // namespace
