#include "tools/vyr-render/clip_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "tools/vyr-render/ffmpeg_options.h"
#include "tools/vyr-render/raw_frame_stream.h"

namespace {

// The times ffmpeg gives the decoded frames, printed by a filter at the end of
// the chain to our fd 3, unbuffered, before the frame reaches the output.
const char* const kTimeFilter =
    "metadata=mode=add:key=vyr_frame:value=1,"
    "metadata=mode=print:key=vyr_frame:file=/dev/fd/3:direct=1";

// The next "frame:N pts:P pts_time:T" line's T; false when fd 3 ends or the
// frame has no time.
bool readFrameTime(ClipReader& reader, double* seconds) {
  for (;;) {
    size_t newline = reader.timeLines.find('\n');
    while (newline != std::string::npos) {
      const std::string line = reader.timeLines.substr(0, newline);
      reader.timeLines.erase(0, newline + 1);
      if (line.rfind("frame:", 0) == 0) {
        const size_t at = line.find("pts_time:");
        if (at == std::string::npos) return false;
        const char* text = line.c_str() + at + 9;
        char* stop = nullptr;
        *seconds = std::strtod(text, &stop);
        return stop != text && std::isfinite(*seconds);  // not "NOPTS"
      }
      newline = reader.timeLines.find('\n');
    }
    char buffer[512];
    const size_t n = readSome(reader.ffmpeg.fd3, buffer, sizeof buffer);
    if (n == 0) return false;
    reader.timeLines.append(buffer, n);
  }
}

// Tags by ffprobe's names, which the setparams filter takes too.
struct OutputColours {
  std::string primaries, transfer, matrix, range;
  std::string encoderTransfer;  // the transfer as the encoder's -color_trc names it
  std::string scaleMatrix;      // the matrix as the scale filter names it
};

const char* const kKnownPrimaries[] = {"bt709", "bt470m", "bt470bg",  "smpte170m", "smpte240m",
                                       "film",  "bt2020", "smpte428", "smpte431",  "smpte432"};
// ffprobe's name and -color_trc's: the two differ for the analogue gammas.
const std::pair<const char*, const char*> kKnownTransfers[] = {{"bt709", "bt709"},
                                                               {"bt470m", "gamma22"},
                                                               {"bt470bg", "gamma28"},
                                                               {"smpte170m", "smpte170m"},
                                                               {"smpte240m", "smpte240m"},
                                                               {"linear", "linear"},
                                                               {"iec61966-2-1", "iec61966-2-1"},
                                                               {"bt2020-10", "bt2020-10"},
                                                               {"bt2020-12", "bt2020-12"},
                                                               {"smpte2084", "smpte2084"},
                                                               {"arib-std-b67", "arib-std-b67"}};

std::string knownOr(const std::string& tag, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (tag == names[i]) return tag;
  return "bt709";
}

// ffmpeg counts a file's times from the start of the streams it maps, so the
// reader and the encoder both map the video and the first audio stream (the
// one they do not need goes to a null output, one packet copied, nothing
// decoded): the frames' times and the sound then share one zero.
std::vector<std::string> withBothStreamsRead(std::vector<std::string> argv,
                                             const std::string& input, const MediaInfo& info,
                                             bool forAudio = false) {
  if (info.audioStream < 0) return argv;
  const int other = forAudio ? info.videoStream : info.audioStream;
  argv.insert(argv.end(), {"-map", input + ":" + std::to_string(other), "-c", "copy", "-frames",
                           "1", "-f", "null", "-"});
  return argv;
}

OutputColours outputColours(const MediaInfo& info) {
  OutputColours c;
  c.primaries = knownOr(info.colorPrimaries, kKnownPrimaries, std::size(kKnownPrimaries));
  c.transfer = c.encoderTransfer = "bt709";
  for (const auto& t : kKnownTransfers)
    if (info.colorTransfer == t.first) c.transfer = t.first, c.encoderTransfer = t.second;
  // The matrices the scale filter can encode with; any other becomes BT.709.
  const std::pair<const char*, const char*> matrices[] = {
      {"bt709", "bt709"},         {"bt470bg", "bt470"}, {"smpte170m", "smpte170m"},
      {"smpte240m", "smpte240m"}, {"fcc", "fcc"},       {"bt2020nc", "bt2020"}};
  c.matrix = "bt709";
  c.scaleMatrix = "bt709";
  for (const auto& m : matrices)
    if (info.colorMatrix == m.first) c.matrix = m.first, c.scaleMatrix = m.second;
  c.range = info.colorRange == "pc" ? "pc" : "tv";
  return c;
}

}  // namespace

bool openClipReader(ClipReader& reader, const std::string& path, const MediaInfo& info,
                    std::string* error) {
  reader = ClipReader();
  const FfmpegOptions& ffmpeg = ffmpegOptions();
  if (!ffmpeg.usable) {
    if (error) *error = ffmpeg.problem;
    return false;
  }
  reader.width = info.width;
  reader.height = info.height;
  reader.framesPerSecond = info.framesPerSecond > 0 ? info.framesPerSecond : 30.0;
  const std::string stream = std::to_string(info.videoStream);
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
  if (!info.alphaDecoder.empty()) argv.insert(argv.end(), {"-c:" + stream, info.alphaDecoder});
  // Passthrough keeps one output frame per decoded frame (no duplicates or
  // drops); ffmpeg turns rotated frames upright as it decodes. In the input's
  // own time base, frames closer together than the nominal rate (a phone's
  // variable rate) keep distinct times; in the rate's, ffmpeg 7.1 complains.
  argv.insert(argv.end(), {"-i", ffmpegFileName(path), "-map", "0:" + stream, "-vf", kTimeFilter,
                           "-fps_mode", "passthrough", "-enc_time_base", ffmpeg.inputTimeBase, "-f",
                           "rawvideo", "-pix_fmt", "rgba", "-"});
  argv = withBothStreamsRead(argv, "0", info);
  return startChild(reader.ffmpeg, argv, ChildPipe::FromChildStdoutAndFd3, error);
}

bool readClipFrame(ClipReader& reader, std::vector<uint8_t>* rgba, double* seconds) {
  rgba->resize(static_cast<size_t>(reader.width) * reader.height * 4);
  reader.atEnd = !readFully(reader.ffmpeg.stdoutFd, rgba->data(), rgba->size(), nullptr);
  if (reader.atEnd) return false;
  double t = 0.0;
  const bool timed = readFrameTime(reader, &t);
  if (reader.frames > 0 && (!timed || t <= reader.lastSeconds))
    t = reader.lastSeconds + 1.0 / reader.framesPerSecond;
  else if (!timed)
    t = 0.0;
  reader.lastSeconds = t;
  ++reader.frames;
  *seconds = t;
  return true;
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

bool isHdr(const MediaInfo& info) {
  return info.colorTransfer == "smpte2084" || info.colorTransfer == "arib-std-b67";
}

bool openClipWriter(ClipWriter& writer, const std::string& path, const MediaInfo& info,
                    const std::string& audioFrom, double videoStart, std::string* error) {
  writer = ClipWriter();
  const FfmpegOptions& ffmpeg = ffmpegOptions();
  if (!ffmpeg.usable) {
    if (error) *error = ffmpeg.problem;
    return false;
  }
  writer.frameBytes = static_cast<size_t>(info.width) * info.height * 4;
  char offset[32];
  // Video and audio keep the distance they had in the input.
  std::snprintf(offset, sizeof offset, "%.6f", videoStart > 0 ? videoStart : 0.0);
  std::vector<std::string> argv = {"ffmpeg",     "-v",   "error", "-nostdin", "-xerror", "-y",
                                   "-itsoffset", offset, "-f",    "matroska", "-i",      "pipe:0"};
  if (!audioFrom.empty()) {
    // A damaged packet (a cut or a join) is dropped rather than ending the
    // run, as the decoder of the frames gets past it.
    argv.insert(argv.end(), {"-fflags", "+discardcorrupt", "-i", ffmpegFileName(audioFrom), "-map",
                             "0:v:0", "-map", "1:" + std::to_string(info.audioStream), "-c:a",
                             mp4TakesAudio(info.audioCodec) ? "copy" : "aac"});
    // FLAC's MP4 mapping is published and widely played; this ffmpeg still
    // calls it experimental.
    if (info.audioCodec == "flac") argv.insert(argv.end(), {"-strict", "experimental"});
  } else {
    argv.insert(argv.end(), {"-map", "0:v:0"});
  }
  // yuv420p needs even sizes: pad odd ones by a row or column. The matrix
  // the frames are encoded with is the one they are tagged with. ffmpeg 7
  // tags the stream with what the frames say, over the encoder's options, so
  // the frames are told all four; ffmpeg 5 goes by the options.
  const OutputColours colours = outputColours(info);
  const std::string filters =
      "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=" + colours.scaleMatrix +
      ":out_range=" + colours.range +
      ",format=yuv420p,setparams=color_primaries=" + colours.primaries +
      ":color_trc=" + colours.transfer + ":colorspace=" + colours.matrix +
      ":range=" + colours.range;
  argv.insert(argv.end(), {"-vf", filters, "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  argv.insert(argv.end(),
              {"-color_primaries", colours.primaries, "-color_trc", colours.encoderTransfer,
               "-colorspace", colours.matrix, "-color_range", colours.range});
  argv.insert(argv.end(), {"-fps_mode", "passthrough", "-enc_time_base", ffmpeg.inputTimeBase,
                           "-movflags", "+faststart", "-f", "mp4", ffmpegFileName(path)});
  if (!audioFrom.empty()) argv = withBothStreamsRead(argv, "1", info, true);
  if (!startChild(writer.ffmpeg, argv, ChildPipe::ToChildStdin, error)) return false;
  const std::vector<uint8_t> header =
      rawStreamHeader(info.width, info.height, info.sarNum, info.sarDen);
  if (writeFully(writer.ffmpeg.stdinFd, header.data(), header.size())) return true;
  if (error) *error = "cannot send frames to ffmpeg: it stopped before the first frame";
  return false;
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

void abandonClipWriter(ClipWriter& writer) {
  killChild(writer.ffmpeg);
  finishChild(writer.ffmpeg);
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
  double seconds = 0.0;
  const bool read = readClipFrame(reader, rgba, &seconds);
  const bool clean = closeClipReader(reader);
  if (read && (clean || !reader.atEnd)) return true;
  *error = "cannot read picture '" + path + "' (" +
           (clean ? std::string("ffmpeg decoded no frame from it")
                  : std::string("ffmpeg's message above says why")) +
           ")";
  return false;
}
