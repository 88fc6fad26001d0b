#include "tools/vyr-render/media_probe.h"

#include <cstdlib>
#include <map>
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

namespace {

// A field of the stream's side data: ffprobe 5.1 names it by itself
// ("rotation"), 7.1 after the side data ("side_datum/display_matrix:rotation").
std::string sideDataField(const ProbeLine& stream, const std::string& key) {
  const std::string suffix = ":" + key;
  for (const auto& f : stream.fields) {
    const std::string& name = f.first;
    if (name == key || (name.size() > suffix.size() &&
                        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
      return f.second;
  }
  return "";
}

// Degrees the stored frames are turned counter-clockwise for display: the
// display matrix phones write, else the rotate tag ffprobe 4.x still printed
// (a clockwise turn, and ffmpeg of that age turned the frames by it).
int displayRotation(const ProbeLine& stream) {
  const std::string matrix = sideDataField(stream, "rotation");
  int degrees = 0;
  if (!matrix.empty())
    degrees = std::atoi(matrix.c_str());
  else
    degrees = -std::atoi(stream.get("tag:rotate").c_str());
  return ((degrees % 360) + 360) % 360;
}

// "unknown", "unspecified" and "reserved" tell nothing.
std::string colourTag(const ProbeLine& stream, const char* key) {
  const std::string value = stream.get(key);
  if (value.empty() || value == "unknown" || value == "unspecified" || value == "reserved")
    return "";
  return value;
}

// What a file without video holds, for the message.
std::string withoutVideo(const std::vector<const ProbeLine*>& streams) {
  bool audio = false, subtitles = false, cover = false;
  for (const ProbeLine* s : streams) {
    const std::string type = s->get("codec_type");
    audio = audio || type == "audio";
    subtitles = subtitles || type == "subtitle";
    cover = cover || type == "video";
  }
  std::string holds = audio && subtitles ? "audio and subtitles"
                      : audio            ? "audio"
                      : subtitles        ? "subtitles"
                                         : "";
  if (holds.empty()) return "it holds no video";
  return "it holds " + holds + " but no video" + (cover ? " (only a cover picture)" : "");
}

}  // namespace

bool probeMedia(const std::string& path, MediaInfo* info, std::string* problem) {
  *info = MediaInfo();
  problem->clear();
  std::string out, error;
  int status = -1;
  // One pass over the packets (nothing is decoded): the streams, and how many
  // packets each has.
  if (!runChildForOutput({"ffprobe", "-v", "error", "-show_entries",
                          "stream=index,codec_type,codec_name,width,height,avg_frame_rate,"
                          "r_frame_rate,sample_aspect_ratio,color_range,color_space,color_"
                          "transfer,color_primaries:stream_disposition=attached_pic:stream_tags="
                          "alpha_mode,rotate:stream_side_data=rotation:packet=stream_index",
                          "-of", "compact", ffmpegFileName(path)},
                         &out, &status, &error)) {
    *problem = error + " (ffprobe comes with ffmpeg; is it installed?)";
    return false;
  }
  if (status != 0) return false;
  const std::vector<ProbeLine> lines = parseCompact(out);
  std::vector<const ProbeLine*> streams;
  std::vector<const ProbeLine*> videos;  // cover pictures left out
  std::map<std::string, long> packets;   // by stream index
  const ProbeLine* audio = nullptr;
  for (const ProbeLine& l : lines) {
    if (l.section == "packet") ++packets[l.get("stream_index")];
    if (l.section != "stream") continue;
    streams.push_back(&l);
    if (l.get("codec_type") == "video" && l.get("disposition:attached_pic") != "1")
      videos.push_back(&l);
    if (!audio && l.get("codec_type") == "audio") audio = &l;
  }
  if (videos.empty()) {
    *problem = withoutVideo(streams);
    return false;
  }
  // A lone frame ahead of a real video stream (a cover picture not marked as
  // one) is not what the file shows.
  const ProbeLine* video = videos.front();
  for (const ProbeLine* v : videos) {
    if (packets[v->get("index")] > 1) {
      video = v;
      break;
    }
  }
  info->videoStream = std::atoi(video->get("index").c_str());
  info->frameCount = packets[video->get("index")];
  if (info->frameCount == 0) {
    *problem = "its video stream has no frames";
    return false;
  }
  info->still = info->frameCount == 1;
  info->width = std::atoi(video->get("width").c_str());
  info->height = std::atoi(video->get("height").c_str());
  if (info->width <= 0 || info->height <= 0) {
    *problem = "its video has no picture size";
    return false;
  }
  if (audio) {
    info->audioCodec = audio->get("codec_name");
    info->audioStream = std::atoi(audio->get("index").c_str());
    info->hasAudio = true;
  }
  if (video->get("tag:alpha_mode") == "1") {
    const std::string codec = video->get("codec_name");
    if (codec == "vp9") info->alphaDecoder = "libvpx-vp9";
    if (codec == "vp8") info->alphaDecoder = "libvpx";
  }
  info->colorPrimaries = colourTag(*video, "color_primaries");
  info->colorTransfer = colourTag(*video, "color_transfer");
  info->colorMatrix = colourTag(*video, "color_space");
  info->colorRange = colourTag(*video, "color_range");

  const std::string sar = video->get("sample_aspect_ratio");
  const size_t colon = sar.find(':');
  if (colon != std::string::npos) {
    const int num = std::atoi(sar.substr(0, colon).c_str());
    const int den = std::atoi(sar.substr(colon + 1).c_str());
    if (num > 0 && den > 0) info->sarNum = num, info->sarDen = den;
  }
  // ffmpeg turns the frames for display as it decodes; the size and the
  // pixel shape turn with them.
  const int rotation = displayRotation(*video);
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
  return true;
}
