#pragma once
// What the ffmpeg that vyr-render runs accepts, learnt once per run: releases
// spell some options their own way, so the clip reader and writer pass the
// spelling this one takes rather than one fixed for a release.
#include <string>

struct FfmpegOptions {
  bool usable = false;
  std::string version;  // as `ffmpeg -version` names it, asked only when not usable
  // -enc_time_base's value for "the input's own time base": "-1" for 5.1 and
  // 7.1, "demux" for 9.0, which refuses "-1" (5.1 refuses "demux").
  std::string inputTimeBase;
  std::string problem;  // why it is not usable, naming the ffmpeg and its version
};

// Asks the ffmpeg on PATH at the first call; later calls give the same answer.
const FfmpegOptions& ffmpegOptions();
