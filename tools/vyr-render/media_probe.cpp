#include "tools/vyr-render/media_probe.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>
#include <utility>
#include <vector>

#include "tools/vyr-render/system_posix.h"

namespace {

double parseRate(const std::string& text) {
  const size_t slash = text.find('/');
  const double num = std::atof(text.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
  return den > 0 ? num / den : 0.0;
}

// One line of ffprobe's compact writer: "section|key=value|key=value...".
struct ProbeLine {
  std::string section;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string get(const std::string& key) const {
    for (const auto& f : fields)
      if (f.first == key) return f.second;
    return "";
  }
};

std::vector<ProbeLine> parseCompact(const std::string& text) {
  std::vector<ProbeLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ProbeLine parsed;
    size_t start = 0;
    for (;;) {
      const size_t bar = line.find('|', start);
      const std::string item = line.substr(start, bar - start);
      const size_t eq = item.find('=');
      if (parsed.section.empty())
        parsed.section = item;
      else if (eq != std::string::npos)
        parsed.fields.emplace_back(item.substr(0, eq), item.substr(eq + 1));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (!parsed.section.empty()) lines.push_back(parsed);
  }
  return lines;
}

}  // namespace

std::string ffmpegFileName(const std::string& path) {
  // ffmpeg reads a '%' in a picture's name as a sequence pattern; a
  // descriptor's name carries none and is recognised by content.
  if (path.find('%') != std::string::npos) {
    const std::string same = inheritedFileName(path);
    if (!same.empty()) return same;
  }
  return "file:" + path;
}

bool probeMedia(const std::string& path, MediaInfo* info) {
  *info = MediaInfo();
  std::string out, error;
  int status = -1;
  // One pass over the packets (nothing is decoded): the streams, and the
  // times and count of the video frames.
  if (!runChildForOutput({"ffprobe", "-v", "error", "-show_entries",
                          "stream=index,codec_type,codec_name,width,height,avg_frame_rate,"
                          "r_frame_rate,sample_aspect_ratio:stream_side_data=rotation:format="
                          "start_time:packet=stream_index,pts_time",
                          "-of", "compact", ffmpegFileName(path)},
                         &out, &status, &error) ||
      status != 0)
    return false;
  const std::vector<ProbeLine> lines = parseCompact(out);
  const ProbeLine* video = nullptr;
  const ProbeLine* audio = nullptr;
  for (const ProbeLine& l : lines) {
    if (l.section == "format") info->startTime = std::atof(l.get("start_time").c_str());
    if (l.section != "stream") continue;
    if (!video && l.get("codec_type") == "video") video = &l;
    if (!audio && l.get("codec_type") == "audio") audio = &l;
  }
  if (!video) return false;
  info->width = std::atoi(video->get("width").c_str());
  info->height = std::atoi(video->get("height").c_str());
  if (info->width <= 0 || info->height <= 0) return false;
  if (audio) {
    info->audioCodec = audio->get("codec_name");
    info->hasAudio = true;
  }

  const std::string sar = video->get("sample_aspect_ratio");
  const size_t colon = sar.find(':');
  if (colon != std::string::npos) {
    const int num = std::atoi(sar.substr(0, colon).c_str());
    const int den = std::atoi(sar.substr(colon + 1).c_str());
    if (num > 0 && den > 0) info->sarNum = num, info->sarDen = den;
  }
  // ffmpeg turns the frames for display as it decodes; the size and the
  // pixel shape turn with them.
  const int rotation = ((std::atoi(video->get("rotation").c_str()) % 360) + 360) % 360;
  info->rotation = rotation;
  if (rotation == 90 || rotation == 270) {
    std::swap(info->width, info->height);
    std::swap(info->sarNum, info->sarDen);
  }

  // The average rate is what plays back; the base rate can be a field rate.
  info->frameRate = video->get("avg_frame_rate");
  info->framesPerSecond = parseRate(info->frameRate);
  if (info->framesPerSecond <= 0) {
    info->frameRate = video->get("r_frame_rate");
    info->framesPerSecond = parseRate(info->frameRate);
  }
  if (info->framesPerSecond <= 0) {
    info->frameRate = "30";
    info->framesPerSecond = 30.0;
  }

  // Sorted, the packet times are the frames' presentation times.
  const std::string index = video->get("index");
  std::vector<double> times;
  bool timed = true;
  for (const ProbeLine& l : lines) {
    if (l.section != "packet" || l.get("stream_index") != index) continue;
    const std::string t = l.get("pts_time");
    char* stop = nullptr;
    const double seconds = std::strtod(t.c_str(), &stop);
    if (t.empty() || stop == t.c_str()) timed = false;  // "N/A"
    times.push_back(seconds);
  }
  info->frameCount = static_cast<long>(times.size());
  info->still = times.size() <= 1;
  if (timed && !times.empty()) {
    std::sort(times.begin(), times.end());
    info->firstFrameTime = times.front();
    for (double& t : times) t -= info->firstFrameTime;
    info->frameTimes = times;
  }
  return true;
}
