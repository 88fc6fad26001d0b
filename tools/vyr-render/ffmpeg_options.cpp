#include "tools/vyr-render/ffmpeg_options.h"

#include <vector>

#include "tools/vyr-render/system_posix.h"

namespace {

// The version word of `ffmpeg -version`'s first line ("ffmpeg version X ...").
std::string versionOf(const std::string& text) {
  const std::string mark = "ffmpeg version ";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "of unknown version";
  const size_t start = at + mark.size();
  const size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One frame of a generated picture through the options the clips use, with
// `timeBase` for the encoder: ffmpeg refuses a spelling it does not take
// before it starts.
bool takesInputTimeBase(const std::string& timeBase) {
  const std::vector<std::string> argv = {"ffmpeg",
                                         "-v",
                                         "quiet",
                                         "-nostdin",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "color=size=16x16:duration=0.1",
                                         "-frames:v",
                                         "1",
                                         "-fps_mode",
                                         "passthrough",
                                         "-enc_time_base",
                                         timeBase,
                                         "-f",
                                         "null",
                                         "-"};
  std::string out, error;
  int status = -1;
  return runChildForOutput(argv, &out, &status, &error) && status == 0;
}

FfmpegOptions learn() {
  FfmpegOptions options;
  // "-1" first: 5.1 and 7.1 take it, so most runs start one ffmpeg here.
  for (const char* timeBase : {"-1", "demux"}) {
    if (takesInputTimeBase(timeBase)) {
      options.inputTimeBase = timeBase;
      options.usable = true;
      return options;
    }
  }
  std::string text, error;
  int status = -1;
  if (!runChildForOutput({"ffmpeg", "-hide_banner", "-version"}, &text, &status, &error)) {
    options.problem = error;
    return options;
  }
  options.version = versionOf(text);
  options.problem = "ffmpeg " + options.version +
                    " is too old for clips: it takes neither -enc_time_base demux nor -1 with "
                    "-fps_mode passthrough (ffmpeg 5.1 or later does)";
  return options;
}

}  // namespace

const FfmpegOptions& ffmpegOptions() {
  static const FfmpegOptions options = learn();
  return options;
}
