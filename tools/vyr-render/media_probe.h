#pragma once
// What an input file holds, found from its content by ffprobe (never from
// its name): a still picture (one frame, in any container) or a clip, its
// displayed size, sample aspect ratio, colours and audio.
#include <string>
#include <vector>

struct MediaInfo {
  bool still = false;    // one frame: settled and written like a picture
  int videoStream = -1;  // the file's index of the video stream that is read
  int width = 0;         // as displayed: a rotation of 90 or 270 degrees is applied
  int height = 0;
  int rotation = 0;            // degrees the stored frames are turned counter-clockwise for display
  int sarNum = 1, sarDen = 1;  // sample aspect ratio of the displayed frames
  std::string frameRate;       // as ffprobe says it, e.g. "30/1" or "30000/1001"
  double framesPerSecond = 0.0;
  long frameCount = 0;  // video packets: about one per frame (some may not decode)
  // The decoder that sees the stream's alpha channel, where ffmpeg's own one
  // would drop it (VP8/VP9 keep alpha in a side channel only libvpx reads).
  std::string alphaDecoder;
  // Colour tags as ffprobe names them ("bt709", "smpte2084", "tv", ...);
  // empty when the stream does not say.
  std::string colorPrimaries, colorTransfer, colorMatrix, colorRange;
  bool hasAudio = false;
  int audioStream = -1;  // the file's index of the first audio stream
  std::string audioCodec;
};

// The name as ffmpeg and ffprobe must be given it: "file:" keeps a colon or
// a leading dash from being read as a protocol or an option.
std::string ffmpegFileName(const std::string& path);

// False when the file holds no video to render. `problem` then says what the
// file holds instead (audio only, no frames, ...) or that ffprobe could not
// be started, and is empty when ffprobe could not read the file (ffprobe
// printed its own reason). Reads the file's
// packets once; nothing is decoded. The video is the first stream that is
// neither a cover picture nor a lone frame before a real video stream.
bool probeMedia(const std::string& path, MediaInfo* info, std::string* problem);
