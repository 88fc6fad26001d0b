/*
 * Renders stills, clips and parameter sweeps through a plugin instance and writes each result all
 * or nothing. Each job opens a FrameDriver with openDriver, which also sends the run's parameters,
 * then feeds frames through renderFrame at times counted from the first frame, closes the driver,
 * and commits or abandons its output. A clip's frames go into a ClipSink that is opened at the
 * first decoded frame and is later either finished or abandoned by renderClipToFile. Frames are
 * paced against a steady clock only when the driver is not frame-exact (and, for clips, not
 * `fast`). A stop asked for by a signal is checked between frames and replaces any failure's
 * message with "interrupted".
 */
#include "tools/vyr-render/render_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "host/frame_driver.h"
#include "tools/vyr-render/clip_io.h"
#include "tools/vyr-render/contact_sheet.h"
#include "tools/vyr-render/progress_line.h"
#include "tools/vyr-render/system_posix.h"

namespace {

using Clock = std::chrono::steady_clock;

// Live, the plugin keeps its own real-time clock, so frames are handed over
// at the times a live host would hand them over. The wait goes in short
// steps: a stop asked for by a signal is honoured at once, even inside a long
// pause of a variable-rate clip.
void waitForFrameTime(Clock::time_point start, double seconds) {
  // duration_cast truncates to the clock's ticks; for frame 1 of a still, seconds = 1/30 gives a
  // due time about 33.3 ms after start.
  const Clock::time_point due =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  constexpr std::chrono::milliseconds kStep(20);
  // Each sleep lasts at most 20 ms, so a stop is noticed within one step; a due time already past
  // returns at once without sleeping.
  while (!interruptRequested() && Clock::now() < due)
    std::this_thread::sleep_until(std::min(due, Clock::now() + kStep));
}

// An instance with the run's parameter values sent, ready for frames.
bool openDriver(FrameDriver& driver, const PluginSession& session, int width, int height,
                const std::vector<ResolvedParam>& params, const RenderSettings& settings,
                std::string* error) {
  // On failure here the message comes from openFrameDriver and nothing is closed by this function.
  if (!openFrameDriver(driver, session.plugin, width, height, static_cast<float>(settings.bpm),
                       error))
    return false;
  // Only when the settings ask for it, and before any parameter is sent.
  if (settings.frameExact) useFrameExact(driver);
  // Sent in list order, so a later entry for the same parameter overwrites an earlier one; sweeps
  // rely on this by appending their values last.
  for (const ResolvedParam& p : params) {
    if (!setParam(session.plugin, driver.instance, p.index, p.value)) {
      *error = "the plugin rejected \"" + p.name + "\" = " + p.display;
      // The driver is closed on this path, so a caller that gets false has nothing to close.
      closeFrameDriver(driver);
      return false;
    }
  }
  return true;
}

// Whatever failed, a stop asked for by a signal is reported as such, the same
// whichever process noticed it first.
bool failedOrInterrupted(std::string* error) {
  // Always returns false, so it can end `ok || failedOrInterrupted(error)`; if a stop was
  // requested it overwrites whatever message the failing step left.
  if (interruptRequested()) *error = "interrupted";
  return false;
}

// True, with the message set, only when a stop was requested; false leaves `error` untouched.
bool interruptedError(std::string* error) {
  if (!interruptRequested()) return false;
  *error = "interrupted";
  return true;
}

// Renders the settle run of a still on an open driver; `last` gets the final
// frame (GL pixels).
bool settleStill(FrameDriver& driver, const Picture& glInput, double settleSeconds,
                 ProgressLine* progress, Picture* last, std::string* error) {
  // settleFrames gives at least one frame; 1.5 s gives 45 frames at times 0, 1/30, ..., 44/30.
  const long frames = settleFrames(settleSeconds);
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < frames; ++i) {
    if (interruptedError(error)) return false;
    // A frame-exact driver renders at once; a live one waits until the frame's time has passed
    // since `start`.
    if (!driver.frameExact) waitForFrameTime(start, i / kStillFramesPerSecond);
    // Every frame overwrites `last`, so after the loop it holds the final frame, the one that gets
    // written.
    if (!renderFrame(driver, glInput, i / kStillFramesPerSecond, last, error)) return false;
    if (progress) showProgress(*progress, i + 1);
  }
  return true;
}

// A fresh driver per call, closed whether settling succeeded or not; `glOutput` stays in GL pixel
// order.
bool renderStill(const PluginSession& session, const Picture& glInput,
                 const std::vector<ResolvedParam>& params, const RenderSettings& settings,
                 ProgressLine* progress, Picture* glOutput, std::string* error) {
  FrameDriver driver;
  if (!openDriver(driver, session, glInput.width, glInput.height, params, settings, error))
    return false;
  const bool ok = settleStill(driver, glInput, settings.settleSeconds, progress, glOutput, error);
  closeFrameDriver(driver);
  return ok;
}

bool writePicture(const std::string& path, const Picture& picture, Overwrite overwrite,
                  std::string* error) {
  std::vector<uint8_t> png;
  // Encoding comes before the output is begun, so an encoding failure creates no file at all.
  if (!encodePng(picture, &png)) {
    *error = "cannot encode '" + path + "' (out of memory?)";
    return false;
  }
  OutputFile file;
  if (!beginOutputFile(file, path, error)) return false;
  // The stop check sits between writing and committing, so an interrupted run abandons the
  // temporary instead of putting it in place.
  if (!writeOutputFile(file, png.data(), png.size(), error) || interruptedError(error)) {
    abandonOutputFile(file);
    return false;
  }
  return commitOutputFile(file, overwrite, error);
}

// Where clip frames go: an encoder writing into a temporary, or PNG files
// staged in a private folder.
struct ClipSink {
  // Picks which members are used: `file` and `writer` for a clip, `frames` for a picture sequence.
  OutputKind kind = OutputKind::Clip;
  std::string output;
  OutputFile file;      // the MP4 being encoded
  OutputFolder frames;  // the sequence
  ClipWriter writer;
  std::string audioFrom;  // the input, when its sound goes into the MP4
  // Set only once openSink has succeeded; abandonSink does nothing while it is false.
  bool open = false;
};

// Opened at the first decoded frame: the encoder needs to know where the
// video starts beside the sound.
bool openSink(ClipSink& sink, const MediaInfo& info, double videoStart, std::string* error) {
  // A sequence stages its frames in a folder chosen by the output's folder; no encoder is started.
  if (sink.kind == OutputKind::PictureSequence) {
    sink.open = beginOutputFolder(sink.frames, folderOf(sink.output), error);
    return sink.open;
  }
  if (!beginOutputFile(sink.file, sink.output, error)) return false;
  // The encoder writes into the temporary, never into `output` itself; on failure both the writer
  // and the temporary are dropped.
  if (openClipWriter(sink.writer, sink.file.temporary, info, sink.audioFrom, videoStart, error)) {
    sink.open = true;
    return true;
  }
  abandonClipWriter(sink.writer);
  abandonOutputFile(sink.file);
  return false;
}

bool writeToSink(ClipSink& sink, const Picture& glFrame, long number, double seconds,
                 std::string* error) {
  if (sink.kind == OutputKind::Clip) {
    // GL frames have their row order flipped before going to the encoder.
    if (writeClipFrame(sink.writer, seconds, flippedRows(glFrame).rgba)) return true;
    *error = "ffmpeg stopped taking frames for '" + sink.output + "' (its message above says why)";
    return false;
  }
  std::vector<uint8_t> png;
  if (!encodePng(fromGLPixels(glFrame), &png)) {
    *error = "cannot encode a frame of '" + sink.output + "' (out of memory?)";
    return false;
  }
  // `number` comes in 1-based from driveClip, so the first staged frame is number 1 of the
  // pattern.
  const std::string name = baseNameOf(sequenceFramePath(sink.output, number));
  return stageFile(sink.frames, name, png.data(), png.size(), error);
}

bool finishSink(ClipSink& sink, const RenderSettings& settings, std::string* error) {
  if (sink.kind == OutputKind::PictureSequence)
    return commitOutputFolder(sink.frames, settings.overwrite, error);
  // The count of frames handed over is read before the writer is closed, then checked against what
  // ffmpeg wrote.
  const long frames = sink.writer.frames;
  if (!closeClipWriter(sink.writer)) {
    *error = "ffmpeg could not encode '" + sink.output + "' (its message above says why)";
    abandonOutputFile(sink.file);
    return false;
  }
  // Even after ffmpeg exits without error, the file must hold every frame handed over before it
  // replaces anything.
  if (!clipIsWhole(sink.file.temporary, frames)) {
    *error = "ffmpeg did not write all of '" + sink.output + "' (disk full?)";
    abandonOutputFile(sink.file);
    return false;
  }
  return commitOutputFile(sink.file, settings.overwrite, error);
}

// A failed run takes back everything it wrote, and only that.
void abandonSink(ClipSink& sink) {
  // A sink never opened (no frame decoded, or openSink failed) has nothing of this run's to take
  // back.
  if (!sink.open) return;
  if (sink.kind == OutputKind::PictureSequence) {
    abandonOutputFolder(sink.frames);
    return;
  }
  abandonClipWriter(sink.writer);
  abandonOutputFile(sink.file);
}

bool driveClip(const PluginSession& session, ClipReader& reader, const MediaInfo& info,
               const RenderSettings& settings, ClipSink& sink, long* frames, std::string* error) {
  FrameDriver driver;
  if (!openDriver(driver, session, info.width, info.height, settings.params, settings, error))
    return false;
  ProgressLine progress;
  startProgress(progress, settings.showProgress, info.frameCount);
  const Clock::time_point start = Clock::now();
  // Size comes from the probe; readClipFrame fills the pixels of each frame.
  Picture input{info.width, info.height, {}};
  Picture output;
  bool ok = true;
  long n = 0;
  double decoded = 0.0;     // the frame's time in the file
  double firstFrame = 0.0;  // the clip's time starts at its first frame
  // `ok` is tested first, so no further frame is read once a step has failed.
  while (ok && readClipFrame(reader, &input.rgba, &decoded)) {
    if (interruptedError(error)) {
      ok = false;
      break;
    }
    // The sink opens only now, with the first frame's decode time as where the video starts beside
    // the sound.
    if (n == 0) {
      firstFrame = decoded;
      if (!openSink(sink, info, firstFrame, error)) {
        ok = false;
        break;
      }
    }
    // Example: a first frame decoded at 10.0 s and this one at 10.5 s give 0.5 s on the plugin's
    // clock.
    const double seconds = decoded - firstFrame;
    if (!settings.fast && !driver.frameExact) waitForFrameTime(start, seconds);
    // Checked again because waitForFrameTime returns early on a stop.
    if (interruptedError(error)) {
      ok = false;
      break;
    }
    // `n` grows only after a frame is both rendered and written, so `*frames` counts written
    // frames.
    ok = renderFrame(driver, toGLPixels(input), seconds, &output, error) &&
         writeToSink(sink, output, n + 1, seconds, error);
    if (ok) showProgress(progress, ++n);
  }
  // Progress and driver are ended on every path; the sink is left to the caller to finish or
  // abandon.
  endProgress(progress);
  closeFrameDriver(driver);
  *frames = n;
  return ok;
}

}  // namespace

long settleFrames(double settleSeconds) {
  // Rounded to the nearest frame and never below one: 1.5 s gives 45, while 0 or 0.01 s (0.3
  // rounds to 0) gives 1.
  return std::max(1L, std::lround(settleSeconds * kStillFramesPerSecond));
}

bool renderStillToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::string& output,
                       std::string* error) {
  ProgressLine progress;
  // The progress total is the settle frame count, matching the per-frame updates in settleStill.
  startProgress(progress, settings.showProgress, settleFrames(settings.settleSeconds));
  Picture rendered;
  const bool ok = renderStill(session, toGLPixels(picture), settings.params, settings, &progress,
                              &rendered, error);
  endProgress(progress);
  // The rendered frame is converted back from GL pixels before encoding; a failure in rendering or
  // writing ends in failedOrInterrupted.
  return (ok && writePicture(output, fromGLPixels(rendered), settings.overwrite, error)) ||
         failedOrInterrupted(error);
}

bool renderClipToFile(const PluginSession& session, const std::string& input, const MediaInfo& info,
                      OutputKind kind, const RenderSettings& settings, const std::string& output,
                      long* frames, std::string* error) {
  ClipReader reader;
  if (!openClipReader(reader, input, info, error)) return false;
  // Sound is carried only when it is wanted, present, and going into an MP4; a picture sequence
  // never gets it.
  const bool audio = settings.keepAudio && info.hasAudio && kind == OutputKind::Clip;
  ClipSink sink;
  sink.kind = kind;
  sink.output = output;
  if (audio) sink.audioFrom = input;
  bool ok = driveClip(session, reader, info, settings, sink, frames, error);
  // The reader is closed whatever driveClip returned, and its result says whether all of the input
  // decoded.
  const bool decoded = closeClipReader(reader);
  if (ok && !decoded) {
    *error = "ffmpeg could not decode all of '" + input + "' (its message above says why)";
    ok = false;
  }
  // With zero frames the sink was never opened, so the abandonSink below does nothing.
  if (ok && *frames == 0) {
    *error = "ffmpeg decoded no video frame from '" + input + "'";
    ok = false;
  }
  // A last stop check before anything is committed.
  if (ok && interruptedError(error)) ok = false;
  if (ok) return finishSink(sink, settings, error) || failedOrInterrupted(error);
  abandonSink(sink);
  return failedOrInterrupted(error);
}

bool renderSweepToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::vector<ResolvedSweep>& sweeps,
                       const std::string& output, int* sheetWidth, int* sheetHeight,
                       std::string* error) {
  // Needs at least one sweep; a single sweep gives a grid of one row.
  const int columns = static_cast<int>(sweeps[0].values.size());
  const int rows = sweeps.size() > 1 ? static_cast<int>(sweeps[1].values.size()) : 1;
  const Picture glInput = toGLPixels(picture);
  ProgressLine progress;
  // Example: 3 values in the first sweep and 2 in the second give 6 cells, rendered row by row.
  startProgress(progress, settings.showProgress, columns * rows);
  std::vector<ContactCell> cells;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // Swept values are appended after the run's parameters so they override any --set of the
      // same name.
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
      // No progress line per cell; progress counts finished cells instead.
      if (!renderStill(session, glInput, params, settings, nullptr, &rendered, error)) {
        endProgress(progress);
        return failedOrInterrupted(error);
      }
      // Each cell is shrunk to at most kContactCellMaxWidth wide before going on the sheet.
      cell.render = fromGLPixels(shrinkToWidth(rendered, kContactCellMaxWidth));
      cells.push_back(std::move(cell));
      showProgress(progress, static_cast<long>(cells.size()));
    }
  }
  endProgress(progress);
  const Picture sheet = makeContactSheet(cells, columns, rows);
  *sheetWidth = sheet.width;
  *sheetHeight = sheet.height;
  return writePicture(output, sheet, settings.overwrite, error) || failedOrInterrupted(error);
}
