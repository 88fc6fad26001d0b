// This program is named like ffmpeg and calls from its own code, as a
// statically linked ffmpeg's frei0r filter does: the module must take it for
// ffmpeg (milliseconds, padded rows) even with no libavfilter to ask.
#include <gtest/gtest.h>

#include <string>

#include "frei0r/frame_rows.h"
#include "frei0r/host_caller.h"

namespace {

__attribute__((noinline)) HostCaller callerOfThisProgram() {
  return hostCallerAt(__builtin_return_address(0));
}

}  // namespace

TEST(StaticFfmpegCaller, IsFfmpegOfUnknownVersionSoOddWidthsAreRefused) {
  const HostCaller caller = callerOfThisProgram();
  EXPECT_TRUE(caller.ffmpegFilter);
  EXPECT_EQ(caller.avfilterVersion, 0u);
  std::string refusal;
  EXPECT_EQ(hostRowBytes(caller, 1920, &refusal), 7680u) << "a multiple of 16 is never padded";
  EXPECT_EQ(hostRowBytes(caller, 360, &refusal), 0u);
  EXPECT_NE(refusal.find("width 360"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("unknown version"), std::string::npos) << refusal;
}
