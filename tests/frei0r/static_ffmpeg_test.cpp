// Statically linked ffmpeg programs (no libavfilter to ask for a version),
// stood in for by programs named ffmpeg that call the module as its filter
// does: each passes its frame times in the unit of the release it names, or,
// naming none, in either unit. At 24 fps the grain re-rolls 12 times a second
// whatever the unit, so 24 frames of a still change 11 times; at a width
// that is not a multiple of 16 only a release known to pack its rows is
// served.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct StandInRun {
  int status = -1;
  std::string out;
};

StandInRun standIn(const std::string& program, const char* unit, int width, int height) {
  const std::string command = program + " " VYR_FREI0R_MODULE " " + unit + " " +
                              std::to_string(width) + " " + std::to_string(height) + " 24 24";
  StandInRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(StaticFfmpeg, BothTimeUnitsMoveTheGrain12TimesASecondAtEveryWidth) {
  struct Case {
    const char* program;
    const char* unit;
    int width, height;
    int changes;  // -1: refused
  } cases[] = {
      {VYR_STAND_IN_9_0, "seconds", 360, 640, 11},
      {VYR_STAND_IN_9_0, "seconds", 1080, 608, 11},
      {VYR_STAND_IN_7_1, "ms", 360, 640, 11},
      {VYR_STAND_IN_7_1, "ms", 1080, 608, 11},
      // A build that names no release: the unit from the steps, rows packed
      // only where no version pads them.
      {VYR_STAND_IN_git, "seconds", 1088, 608, 11},
      {VYR_STAND_IN_git, "ms", 1088, 608, 11},
      {VYR_STAND_IN_git, "seconds", 1080, 608, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.unit + " " + std::to_string(c.width));
    const StandInRun run = standIn(c.program, c.unit, c.width, c.height);
    if (c.changes < 0) {
      EXPECT_EQ(run.status, 3) << run.out;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "changes " + std::to_string(c.changes) + "\n");
  }
}

}  // namespace
