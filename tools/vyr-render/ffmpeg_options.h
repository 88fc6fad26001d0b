#pragma once
// What the ffmpeg that vyr-render runs accepts, learnt once per run: releases
// spell some options their own way, so the clip reader and writer pass the
// spelling this one takes rather than one fixed for a release.
#include <string>

struct FfmpegOptions {
  bool usable = false;
  std::string version;  // as `ffmpeg -version` names it, e.g. "5.1.9-0+deb12u1"
  // -enc_time_base's value for "the input's own time base": "demux" from
  // ffmpeg 7 on (which refuses "-1" from 9 on), "-1" before (5.1 refuses
  // "demux").
  std::string inputTimeBase;
  std::string problem;  // why it is not usable, naming the ffmpeg and its version
};

// Asks the ffmpeg on PATH at the first call; later calls give the same answer.
const FfmpegOptions& ffmpegOptions();
