#pragma once
// Clips through ffmpeg: frames come out of `ffmpeg ... -f rawvideo rgba -`
// and go into `ffmpeg -f rawvideo rgba -i - ... libx264`, each through a pipe.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vyr-render/system_posix.h"

struct ClipInfo {
  int width = 0;
  int height = 0;
  std::string frameRate;  // as ffprobe says it, e.g. "30/1" or "30000/1001"
  double framesPerSecond = 0.0;
  long frameCount = -1;  // -1 when the container does not say
};

// Asks ffprobe for the first video stream. False with a message when the file
// has none or ffprobe cannot read it.
bool probeClip(const std::string& path, ClipInfo* info, std::string* error);

struct ClipReader {
  ChildProcess ffmpeg;
  int width = 0;
  int height = 0;
  bool atEnd = false;
};
bool openClipReader(ClipReader& reader, const std::string& path, const ClipInfo& info,
                    std::string* error);
// Straight RGBA, top row first. False at the end of the clip.
bool readClipFrame(ClipReader& reader, std::vector<uint8_t>* rgba);
// False when ffmpeg failed. A reader closed before its end stops ffmpeg
// first.
bool closeClipReader(ClipReader& reader);

struct ClipWriter {
  ChildProcess ffmpeg;
  size_t frameBytes = 0;
};
// Writes H.264 MP4 to `path` (a temporary name; the caller renames).
bool openClipWriter(ClipWriter& writer, const std::string& path, int width, int height,
                    const std::string& frameRate, std::string* error);
// RGBA with the top row first; alpha is ignored by the encoder.
bool writeClipFrame(ClipWriter& writer, const std::vector<uint8_t>& rgba);
bool closeClipWriter(ClipWriter& writer);
