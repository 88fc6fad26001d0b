#pragma once
// What an input file holds, found from its content by ffprobe (never from
// its name): a still picture (one frame, in any container) or a clip, its
// displayed size, sample aspect ratio, frame times and audio.
#include <string>
#include <vector>

struct MediaInfo {
  bool still = false;  // one frame: settled and written like a picture
  int width = 0;       // as displayed: a rotation of 90 or 270 degrees is applied
  int height = 0;
  int rotation = 0;            // degrees the stored frames are turned for display
  int sarNum = 1, sarDen = 1;  // sample aspect ratio of the displayed frames
  std::string frameRate;       // as ffprobe says it, e.g. "30/1" or "30000/1001"
  double framesPerSecond = 0.0;
  long frameCount = 0;  // video packets: one per frame
  // Seconds of each frame from the clip's start, in display order (clips
  // only; empty when the container gives no times, then frames are evenly spaced).
  std::vector<double> frameTimes;
  double startTime = 0.0;       // the file's own start, for keeping audio in step
  double firstFrameTime = 0.0;  // the first frame's time in the file
  bool hasAudio = false;
  std::string audioCodec;
};

// The name as ffmpeg and ffprobe must be given it: "file:" keeps a colon or
// a leading dash from being read as a protocol or an option.
std::string ffmpegFileName(const std::string& path);

// False when ffprobe finds no video in the file (it prints its own reason).
// Reads the file's packets once; nothing is decoded.
bool probeMedia(const std::string& path, MediaInfo* info);
