// This program is named like ffmpeg and calls from its own code, as a
// statically linked ffmpeg's frei0r filter does: the module must take it for
// ffmpeg even with no libavfilter to ask, of the release its program's version
// text names, which this program's names none.
#include <gtest/gtest.h>

#include <string>

#include "frei0r/ffmpeg_version_text.h"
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
  EXPECT_EQ(caller.ffmpegRelease, 0u);
  std::string refusal;
  EXPECT_EQ(hostRowBytes(caller, 1920, &refusal), 7680u) << "a multiple of 16 is never padded";
  EXPECT_EQ(hostRowBytes(caller, 360, &refusal), 0u);
  EXPECT_NE(refusal.find("width 360"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("unknown version"), std::string::npos) << refusal;
}

// The texts are joined at run time: this program's own file must carry none,
// or the test above would find it.
TEST(StaticFfmpegCaller, ReleaseFromTheVersionTextItsProgramCarries) {
  const std::string mark = std::string("%") + "s version ";
  const std::string end(1, '\0');
  struct Case {
    std::string bytes;
    unsigned release;
  } cases[] = {
      {"\x7f"
       "ELF" +
           end + mark + "7.1.2-static https://example" + end + "more",
       0x0701},
      {mark + "5.1.9-0+deb12u1" + end, 0x0501},
      {mark + "n8.1" + end, 0x0801},
      {mark + "10.0", 0x0a00},
      {mark + "N-121000-g0123456789" + end, 0},
      {mark + "git-2026-01-01" + end, 0},
      {"ffmpeg version 7.1, without the program's format", 0},
      {mark + "7." + end, 0},
      {mark + "1234.5" + end, 0},
      {mark + end + mark + "6.0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ffmpegReleaseInText(c.bytes.data(), c.bytes.size()), c.release) << c.bytes.c_str();
}
