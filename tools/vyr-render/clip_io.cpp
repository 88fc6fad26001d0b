#include "tools/vyr-render/clip_io.h"

#include <cstdlib>

namespace {

double parseRate(const std::string& text) {
  const size_t slash = text.find('/');
  const double num = std::atof(text.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
  return den > 0 ? num / den : 0.0;
}

// "key=value" lines from ffprobe's default writer.
std::string field(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    pos = end + 1;
  }
  return "";
}

}  // namespace

bool probeClip(const std::string& path, ClipInfo* info, std::string* error) {
  std::string out;
  int status = -1;
  if (!runChildForOutput(
          {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
           "stream=width,height,r_frame_rate,avg_frame_rate,nb_frames:format=duration", "-of",
           "default=noprint_wrappers=1", path},
          &out, &status, error))
    return false;
  info->width = std::atoi(field(out, "width").c_str());
  info->height = std::atoi(field(out, "height").c_str());
  if (status != 0 || info->width <= 0 || info->height <= 0) {
    *error = "cannot read '" + path + "' as a picture or a clip (ffprobe finds no video in it)";
    return false;
  }
  // The average rate is what plays back; the base rate can be a field rate.
  info->frameRate = field(out, "avg_frame_rate");
  info->framesPerSecond = parseRate(info->frameRate);
  if (info->framesPerSecond <= 0) {
    info->frameRate = field(out, "r_frame_rate");
    info->framesPerSecond = parseRate(info->frameRate);
  }
  if (info->framesPerSecond <= 0) {
    info->frameRate = "30";
    info->framesPerSecond = 30.0;
  }
  const std::string frames = field(out, "nb_frames");
  const double duration = std::atof(field(out, "duration").c_str());
  if (!frames.empty() && frames != "N/A")
    info->frameCount = std::atol(frames.c_str());
  else if (duration > 0)
    info->frameCount = static_cast<long>(duration * info->framesPerSecond + 0.5);
  return true;
}

bool openClipReader(ClipReader& reader, const std::string& path, const ClipInfo& info,
                    std::string* error) {
  reader.width = info.width;
  reader.height = info.height;
  // Passthrough keeps one output frame per decoded frame (no duplicates or drops).
  return startChild(reader.ffmpeg,
                    {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-fps_mode",
                     "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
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

bool openClipWriter(ClipWriter& writer, const std::string& path, int width, int height,
                    const std::string& frameRate, std::string* error) {
  writer.frameBytes = static_cast<size_t>(width) * height * 4;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // yuv420p needs even sizes: pad odd ones by a row or column.
  return startChild(writer.ffmpeg,
                    {"ffmpeg",    "-v",         "error",    "-y",
                     "-f",        "rawvideo",   "-pix_fmt", "rgba",
                     "-s",        size,         "-r",       frameRate,
                     "-i",        "-",          "-vf",      "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                     "-c:v",      "libx264",    "-pix_fmt", "yuv420p",
                     "-movflags", "+faststart", "-f",       "mp4",
                     path},
                    ChildPipe::ToChildStdin, error);
}

bool writeClipFrame(ClipWriter& writer, const std::vector<uint8_t>& rgba) {
  return rgba.size() == writer.frameBytes &&
         writeFully(writer.ffmpeg.stdinFd, rgba.data(), rgba.size());
}

bool closeClipWriter(ClipWriter& writer) {
  return finishChild(writer.ffmpeg) == 0;
}
