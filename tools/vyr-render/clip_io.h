#pragma once
// Clips through ffmpeg: frames come out of `ffmpeg ... -f rawvideo rgba -`
// turned to their displayed orientation, each with the time ffmpeg decoded it
// at, and go into an encoder as a raw Matroska stream with each frame's time
// and the pixel shape, together with the input's audio.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vyr-render/media_probe.h"
#include "tools/vyr-render/system_posix.h"

struct ClipReader {
  ChildProcess ffmpeg;  // frames on stdout, their times on fd 3
  int width = 0;
  int height = 0;
  double framesPerSecond = 30.0;
  bool atEnd = false;
  long frames = 0;
  double lastSeconds = 0.0;
  std::string timeLines;  // read from fd 3, not yet used
};
bool openClipReader(ClipReader& reader, const std::string& path, const MediaInfo& info,
                    std::string* error);
// Straight RGBA, top row first, and the frame's time in seconds from the
// file's start as ffmpeg decoded it (frames that do not decode take no time,
// and timestamps that restart are joined up). Times only go forward: one
// that does not is put a frame after the last. False at the end of the clip.
bool readClipFrame(ClipReader& reader, std::vector<uint8_t>* rgba, double* seconds);
// False when ffmpeg failed. A reader closed before its end stops ffmpeg
// first.
bool closeClipReader(ClipReader& reader);

struct ClipWriter {
  ChildProcess ffmpeg;
  size_t frameBytes = 0;
  long frames = 0;
  double lastSeconds = 0.0;
};
// Encodes H.264 MP4 into `path` (a temporary this run created; the caller
// renames), in the input's colours: the frames are the input's RGB, so the
// MP4 is tagged with the input's primaries, transfer, matrix and range, and
// BT.709 for what the input does not say. `audioFrom` is the input whose
// first audio track is carried across (copied when MP4 takes its codec, else
// AAC), or empty for none; `videoStart` is the first frame's time in it.
bool openClipWriter(ClipWriter& writer, const std::string& path, const MediaInfo& info,
                    const std::string& audioFrom, double videoStart, std::string* error);
// RGBA with the top row first at `seconds` from the first frame; alpha is
// dropped by the encoder.
bool writeClipFrame(ClipWriter& writer, double seconds, const std::vector<uint8_t>& rgba);
// Waits for the encoder; false when it failed.
bool closeClipWriter(ClipWriter& writer);
// Stops the encoder at once, for a run that is given up: it is not left to
// complain about a stream cut short.
void abandonClipWriter(ClipWriter& writer);
// True when `path` holds `frames` video frames as ffprobe reads them: an
// encoder that could not write everything (a full disk) does not always say.
bool clipIsWhole(const std::string& path, long frames);

// True when MP4 can hold this audio codec as it is.
bool mp4TakesAudio(const std::string& codec);

// True for a high dynamic range transfer (PQ or HLG): the frames are its
// code values, rendered without tone mapping.
bool isHdr(const MediaInfo& info);

// One still frame decoded by ffmpeg (formats the picture decoder does not
// know, e.g. WebP), straight RGBA top row first, upright.
bool decodeStill(const std::string& path, const MediaInfo& info, std::vector<uint8_t>* rgba,
                 std::string* error);
