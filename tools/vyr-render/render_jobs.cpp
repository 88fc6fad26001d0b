#include "tools/vyr-render/render_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tools/vyr-render/clip_io.h"
#include "tools/vyr-render/contact_sheet.h"
#include "host/frame_driver.h"
#include "tools/vyr-render/progress_line.h"
#include "tools/vyr-render/system_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// The plugin keeps its own real-time clock, so frames are handed over at the
// times a live host would hand them over.
void waitForFrameTime(Clock::time_point start, long frame, double framesPerSecond) {
  const auto due = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(frame / framesPerSecond));
  std::this_thread::sleep_until(due);
}

// An instance with the run's parameter values sent, ready for frames.
bool openDriver(FrameDriver& driver, const PluginSession& session, int width, int height,
                const std::vector<ResolvedParam>& params, float bpm, std::string* error) {
  if (!openFrameDriver(driver, session.plugin, width, height, bpm, error)) return false;
  for (const ResolvedParam& p : params) {
    if (!setParam(session.plugin, driver.instance, p.index, p.value)) {
      *error = "the plugin rejected \"" + p.name + "\" = " + p.display;
      closeFrameDriver(driver);
      return false;
    }
  }
  return true;
}

bool interruptedError(std::string* error) {
  if (!interruptRequested()) return false;
  *error = "interrupted";
  return true;
}

// Renders the settle run of a still on an open driver; `last` gets the final
// frame (GL pixels).
bool settleStill(FrameDriver& driver, const Picture& glInput, double settleSeconds, Picture* last,
                 std::string* error) {
  const long frames = std::max(1L, std::lround(settleSeconds * kStillFramesPerSecond));
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < frames; ++i) {
    if (interruptedError(error)) return false;
    waitForFrameTime(start, i, kStillFramesPerSecond);
    if (!renderFrame(driver, glInput, i / kStillFramesPerSecond, last, error)) return false;
  }
  return true;
}

bool renderStill(const PluginSession& session, const Picture& glInput,
                 const std::vector<ResolvedParam>& params, const RenderSettings& settings,
                 Picture* glOutput, std::string* error) {
  FrameDriver driver;
  if (!openDriver(driver, session, glInput.width, glInput.height, params,
                  static_cast<float>(settings.bpm), error))
    return false;
  const bool ok = settleStill(driver, glInput, settings.settleSeconds, glOutput, error);
  closeFrameDriver(driver);
  return ok;
}

bool writePngAtomically(const std::string& path, const Picture& picture, std::string* error) {
  const std::string temporary = temporaryPathFor(path);
  if (!writePng(temporary, picture, error)) {
    removeFile(temporary);
    *error = "cannot write '" + path + "'";
    return false;
  }
  return commitOutput(temporary, path, error);
}

// Where clip frames go: an encoder behind a pipe, or numbered PNG files.
struct ClipSink {
  OutputKind kind = OutputKind::Clip;
  std::string output;
  std::string temporary;  // the MP4 being encoded
  ClipWriter writer;
  std::vector<std::string> written;  // sequence frames already in place
};

bool openSink(ClipSink& sink, OutputKind kind, const std::string& output, const ClipInfo& info,
              std::string* error) {
  sink.kind = kind;
  sink.output = output;
  if (kind != OutputKind::Clip) return true;
  sink.temporary = temporaryPathFor(output);
  return openClipWriter(sink.writer, sink.temporary, info.width, info.height, info.frameRate,
                        error);
}

bool writeToSink(ClipSink& sink, const Picture& glFrame, long number, std::string* error) {
  if (sink.kind == OutputKind::Clip) {
    if (writeClipFrame(sink.writer, flippedRows(glFrame).rgba)) return true;
    *error = "ffmpeg stopped taking frames for '" + sink.output + "' (its message above says why)";
    return false;
  }
  const std::string path = sequenceFramePath(sink.output, number);
  if (!writePngAtomically(path, fromGLPixels(glFrame), error)) return false;
  sink.written.push_back(path);
  return true;
}

bool finishSink(ClipSink& sink, std::string* error) {
  if (sink.kind != OutputKind::Clip) return true;
  if (!closeClipWriter(sink.writer)) {
    *error = "ffmpeg could not encode '" + sink.output + "' (its message above says why)";
    removeFile(sink.temporary);
    return false;
  }
  return commitOutput(sink.temporary, sink.output, error);
}

// A failed run takes back everything it wrote.
void abandonSink(ClipSink& sink) {
  if (sink.kind == OutputKind::Clip) {
    closeClipWriter(sink.writer);
    removeFile(sink.temporary);
  }
  for (const std::string& path : sink.written) removeFile(path);
}

bool driveClip(const PluginSession& session, ClipReader& reader, const ClipInfo& info,
               const RenderSettings& settings, ClipSink& sink, long* frames, std::string* error) {
  FrameDriver driver;
  if (!openDriver(driver, session, info.width, info.height, settings.params,
                  static_cast<float>(settings.bpm), error))
    return false;
  ProgressLine progress;
  startProgress(progress, settings.showProgress, info.frameCount);
  const Clock::time_point start = Clock::now();
  Picture input{info.width, info.height, {}};
  Picture output;
  bool ok = true;
  long n = 0;
  while (ok && readClipFrame(reader, &input.rgba)) {
    if (interruptedError(error)) {
      ok = false;
      break;
    }
    if (!settings.fast) waitForFrameTime(start, n, info.framesPerSecond);
    ok = renderFrame(driver, toGLPixels(input), n / info.framesPerSecond, &output, error) &&
         writeToSink(sink, output, n + 1, error);
    if (ok) showProgress(progress, ++n);
  }
  endProgress(progress);
  closeFrameDriver(driver);
  *frames = n;
  return ok;
}

}  // namespace

bool renderStillToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::string& output,
                       std::string* error) {
  Picture rendered;
  return renderStill(session, toGLPixels(picture), settings.params, settings, &rendered, error) &&
         writePngAtomically(output, fromGLPixels(rendered), error);
}

bool renderClipToFile(const PluginSession& session, const std::string& input, OutputKind kind,
                      const RenderSettings& settings, const std::string& output, long* frames,
                      std::string* error) {
  ClipInfo info;
  if (!probeClip(input, &info, error)) return false;
  ClipReader reader;
  if (!openClipReader(reader, input, info, error)) return false;
  ClipSink sink;
  if (!openSink(sink, kind, output, info, error)) {
    closeClipReader(reader);
    return false;
  }
  bool ok = driveClip(session, reader, info, settings, sink, frames, error);
  const bool decoded = closeClipReader(reader);
  if (ok && !decoded) {
    *error = "ffmpeg could not decode all of '" + input + "' (its message above says why)";
    ok = false;
  }
  if (ok && *frames == 0) {
    *error = "'" + input + "' has no video frames";
    ok = false;
  }
  if (ok && !finishSink(sink, error)) return false;
  if (!ok) abandonSink(sink);
  return ok;
}

bool renderSweepToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::vector<ResolvedSweep>& sweeps,
                       const std::string& output, int* sheetWidth, int* sheetHeight,
                       std::string* error) {
  const int columns = static_cast<int>(sweeps[0].values.size());
  const int rows = sweeps.size() > 1 ? static_cast<int>(sweeps[1].values.size()) : 1;
  const Picture glInput = toGLPixels(picture);
  ProgressLine progress;
  startProgress(progress, settings.showProgress, columns * rows);
  std::vector<ContactCell> cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      std::vector<ResolvedParam> params = settings.params;
      std::vector<const ResolvedParam*> swept = {&sweeps[0].values[static_cast<size_t>(c)]};
      if (sweeps.size() > 1) swept.push_back(&sweeps[1].values[static_cast<size_t>(r)]);
      ContactCell cell;
      for (const ResolvedParam* p : swept) {
        params.push_back(*p);
        cell.labels.push_back(p->name + "=" + p->display);
      }
      // A fresh instance per cell: each cell shows what a single render would.
      Picture rendered;
      if (!renderStill(session, glInput, params, settings, &rendered, error)) {
        endProgress(progress);
        return false;
      }
      cell.render = fromGLPixels(shrinkToWidth(rendered, kContactCellMaxWidth));
      cells.push_back(std::move(cell));
      showProgress(progress, static_cast<long>(cells.size()));
    }
  }
  endProgress(progress);
  const Picture sheet = makeContactSheet(cells, columns, rows);
  *sheetWidth = sheet.width;
  *sheetHeight = sheet.height;
  return writePngAtomically(output, sheet, error);
}
