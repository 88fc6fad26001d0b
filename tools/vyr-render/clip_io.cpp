#include "tools/vyr-render/clip_io.h"

#include <cstdio>
#include <cstdlib>

#include "tools/vyr-render/raw_frame_stream.h"

bool openClipReader(ClipReader& reader, const std::string& path, const MediaInfo& info,
                    std::string* error) {
  reader.width = info.width;
  reader.height = info.height;
  // Passthrough keeps one output frame per decoded frame (no duplicates or
  // drops); ffmpeg turns rotated frames upright as it decodes.
  return startChild(
      reader.ffmpeg,
      {"ffmpeg", "-v", "error", "-nostdin", "-i", ffmpegFileName(path), "-map", "0:v:0",
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
      ChildPipe::FromChildStdout, error);
}

bool readClipFrame(ClipReader& reader, std::vector<uint8_t>* rgba) {
  rgba->resize(static_cast<size_t>(reader.width) * reader.height * 4);
  reader.atEnd = !readFully(reader.ffmpeg.stdoutFd, rgba->data(), rgba->size(), nullptr);
  return !reader.atEnd;
}

bool closeClipReader(ClipReader& reader) {
  if (!reader.atEnd) killChild(reader.ffmpeg);
  return finishChild(reader.ffmpeg) == 0;
}

bool mp4TakesAudio(const std::string& codec) {
  for (const char* c : {"aac", "mp3", "mp2", "ac3", "eac3", "opus", "flac", "alac"})
    if (codec == c) return true;
  return false;
}

bool openClipWriter(ClipWriter& writer, const std::string& path, const MediaInfo& info,
                    const std::string& audioFrom, std::string* error) {
  writer = ClipWriter();
  writer.frameBytes = static_cast<size_t>(info.width) * info.height * 4;
  char offset[32];
  // Video and audio keep the distance they had in the input.
  std::snprintf(offset, sizeof offset, "%.6f",
                info.firstFrameTime > info.startTime ? info.firstFrameTime - info.startTime : 0.0);
  std::vector<std::string> argv = {"ffmpeg",     "-v",   "error", "-nostdin", "-xerror", "-y",
                                   "-itsoffset", offset, "-f",    "matroska", "-i",      "pipe:0"};
  if (!audioFrom.empty()) {
    argv.insert(argv.end(), {"-i", ffmpegFileName(audioFrom), "-map", "0:v:0", "-map", "1:a:0",
                             "-c:a", mp4TakesAudio(info.audioCodec) ? "copy" : "aac"});
  } else {
    argv.insert(argv.end(), {"-map", "0:v:0"});
  }
  // yuv420p needs even sizes: pad odd ones by a row or column.
  argv.insert(argv.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-fps_mode", "passthrough", "-enc_time_base", "-1",
                           "-movflags", "+faststart", "-f", "mp4", ffmpegFileName(path)});
  if (!startChild(writer.ffmpeg, argv, ChildPipe::ToChildStdin, error)) return false;
  const std::vector<uint8_t> header =
      rawStreamHeader(info.width, info.height, info.sarNum, info.sarDen);
  return writeFully(writer.ffmpeg.stdinFd, header.data(), header.size());
}

bool writeClipFrame(ClipWriter& writer, double seconds, const std::vector<uint8_t>& rgba) {
  if (rgba.size() != writer.frameBytes) return false;
  // Times only go forward: two frames at one time (a clip stored more finely
  // than its time base) would stop the muxer.
  if (writer.frames > 0 && seconds <= writer.lastSeconds) seconds = writer.lastSeconds + 1e-6;
  writer.lastSeconds = seconds;
  const std::vector<uint8_t> prefix = rawStreamFramePrefix(seconds, rgba.size());
  if (!writeFully(writer.ffmpeg.stdinFd, prefix.data(), prefix.size()) ||
      !writeFully(writer.ffmpeg.stdinFd, rgba.data(), rgba.size()))
    return false;
  ++writer.frames;
  return true;
}

bool closeClipWriter(ClipWriter& writer) {
  return finishChild(writer.ffmpeg) == 0;
}

bool clipIsWhole(const std::string& path, long frames) {
  std::string out, error;
  int status = -1;
  if (!runChildForOutput(
          {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
           "stream=nb_read_packets", "-of", "csv=p=0", ffmpegFileName(path)},
          &out, &status, &error))
    return false;
  return status == 0 && std::atol(out.c_str()) == frames;
}

bool decodeStill(const std::string& path, const MediaInfo& info, std::vector<uint8_t>* rgba,
                 std::string* error) {
  ClipReader reader;
  if (!openClipReader(reader, path, info, error)) return false;
  const bool read = readClipFrame(reader, rgba);
  const bool clean = closeClipReader(reader);
  if (read && (clean || !reader.atEnd)) return true;
  *error = "cannot read picture '" + path + "' (ffmpeg's message above says why)";
  return false;
}
