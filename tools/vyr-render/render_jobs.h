#pragma once
// The three things vyr-render makes: a still, a clip (MP4 or PNG sequence),
// and a contact sheet of a parameter sweep. Each needs the headless context
// current and writes all or nothing (tools/file_output).
#include <string>
#include <vector>

#include "host/plugin_session.h"
#include "tools/file_output/output_file.h"
#include "tools/vyr-render/media_probe.h"
#include "tools/vyr-render/output_target.h"
#include "tools/vyr-render/param_values.h"
#include "tools/vyr-render/picture.h"

struct RenderSettings {
  std::vector<ResolvedParam> params;  // applied in order; later ones win
  double bpm = 120.0;
  double settleSeconds = 1.5;
  bool fast = false;
  // Each frame drawn with its own analysis on the clock of its own time, never
  // paced; false: the live frame flow, fed in real time unless `fast`.
  bool frameExact = false;
  bool showProgress = false;
  bool keepAudio = true;
  Overwrite overwrite = Overwrite::Refuse;
};

// A swept parameter with its values resolved.
struct ResolvedSweep {
  std::vector<ResolvedParam> values;
};

constexpr double kStillFramesPerSecond = 30.0;

// Frames a still is rendered as before the last one is written.
long settleFrames(double settleSeconds);

// The picture is straight alpha, top row first. Writes `output` (.png).
bool renderStillToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::string& output,
                       std::string* error);

// Frames from ffmpeg, one plugin frame per clip frame at the frame's own
// time; live frames are paced in real time unless settings.fast. `frames`
// receives the count written.
bool renderClipToFile(const PluginSession& session, const std::string& input, const MediaInfo& info,
                      OutputKind kind, const RenderSettings& settings, const std::string& output,
                      long* frames, std::string* error);

// Every combination of the sweeps' values (first: columns, second: rows).
bool renderSweepToFile(const PluginSession& session, const Picture& picture,
                       const RenderSettings& settings, const std::vector<ResolvedSweep>& sweeps,
                       const std::string& output, int* sheetWidth, int* sheetHeight,
                       std::string* error);
