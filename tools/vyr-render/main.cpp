// vyr-render: renders pictures and clips through an FFGL 2.x effect plugin on
// a headless GL context. See kUsageText for the command line.
#include <sys/stat.h>

#include <cstdio>

#include "host/headless_gl.h"
#include "tools/vyr-render/param_listing.h"
#include "tools/vyr-render/plugin_file.h"
#include "tools/vyr-render/render_jobs.h"
#include "tools/vyr-render/render_options.h"
#include "tools/vyr-render/system_posix.h"

namespace {

constexpr int kExitRuntime = 1;
constexpr int kExitUsage = 2;

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "vyr-render: %s\n", message.c_str());
  return code;
}

bool resolveSettings(const PluginSession& session, const RenderOptions& options,
                     RenderSettings* settings, std::vector<ResolvedSweep>* sweeps,
                     std::string* error) {
  for (const ParamAssignment& a : options.assignments) {
    ResolvedParam p;
    if (!resolveAssignment(session.params, a.name, a.value, &p, error)) return false;
    settings->params.push_back(p);
  }
  for (const ParamSweep& s : options.sweeps) {
    ResolvedSweep sweep;
    for (const std::string& v : s.values) {
      ResolvedParam p;
      if (!resolveAssignment(session.params, s.name, v, &p, error)) return false;
      sweep.values.push_back(p);
    }
    sweeps->push_back(sweep);
  }
  settings->bpm = options.bpm;
  settings->settleSeconds = options.settleSeconds;
  settings->fast = options.fast;
  settings->showProgress = !options.quiet && stderrIsTerminal();
  return true;
}

// The display text of a default needs an instance; without GL the column
// stays empty rather than failing the listing.
std::vector<std::string> defaultDisplays(const PluginSession& session) {
  std::vector<std::string> displays;
  HeadlessGL gl;
  std::string why;
  if (!createHeadlessGL(gl, &why)) return displays;
  void* instance = instantiate(session.plugin, FFGLViewport{0, 0, 64, 64});
  if (instance) {
    for (const HostParam& p : session.params)
      displays.push_back(paramDisplay(session.plugin, instance, p.index));
    deinstantiate(session.plugin, instance);
  }
  destroyHeadlessGL(gl);
  return displays;
}

int listParams(const RenderOptions& options) {
  PluginSession session;
  std::string error;
  const std::string path = options.plugin.empty() ? defaultPluginPath() : options.plugin;
  if (!openPluginFile(session, path, &error)) return fail(kExitRuntime, error);
  printParamTable(stdout, session, defaultDisplays(session));
  closePluginSession(session);
  return 0;
}

int render(const RenderOptions& options) {
  std::string error;
  struct stat st {};
  if (stat(options.input.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return fail(kExitRuntime, "input '" + options.input + "' " +
                                  (S_ISDIR(st.st_mode) ? "is a folder" : "does not exist") +
                                  "; give a picture or clip file");
  OutputKind kind;
  if (!outputKindFor(options.output, &kind, &error)) return fail(kExitUsage, error);
  const bool still = isPictureFile(options.input);
  if (still && kind != OutputKind::Picture)
    return fail(kExitUsage, "'" + options.input + "' is a picture; write it to NAME.png");
  if (!still && kind == OutputKind::Picture)
    return fail(
        kExitUsage,
        "'" + options.input + "' is a clip; write it to NAME.mp4 or a PNG sequence NAME_%04d.png");
  if (!options.sweeps.empty() && !still)
    return fail(kExitUsage, "--sweep renders a picture; give a PNG or JPEG as INPUT");
  if (!checkOutputWritable(kind == OutputKind::PictureSequence
                               ? sequenceFramePath(options.output, 1)
                               : options.output,
                           &error))
    return fail(kExitRuntime, error);

  Picture picture;
  if (still && !readPicture(options.input, &picture, &error)) return fail(kExitRuntime, error);

  PluginSession session;
  const std::string path = options.plugin.empty() ? defaultPluginPath() : options.plugin;
  if (!openPluginFile(session, path, &error)) return fail(kExitRuntime, error);
  RenderSettings settings;
  std::vector<ResolvedSweep> sweeps;
  if (!resolveSettings(session, options, &settings, &sweeps, &error)) {
    closePluginSession(session);
    return fail(kExitUsage, error);
  }

  HeadlessGL gl;
  if (!createHeadlessGL(gl, &error)) {
    closePluginSession(session);
    return fail(kExitRuntime, "no headless GL context: " + error);
  }
  bool ok = false;
  std::string summary;
  if (!sweeps.empty()) {
    int w = 0, h = 0;
    ok = renderSweepToFile(session, picture, settings, sweeps, options.output, &w, &h, &error);
    summary = "contact sheet " + std::to_string(w) + "x" + std::to_string(h);
  } else if (still) {
    ok = renderStillToFile(session, picture, settings, options.output, &error);
    summary = std::to_string(picture.width) + "x" + std::to_string(picture.height);
  } else {
    long frames = 0;
    ok = renderClipToFile(session, options.input, kind, settings, options.output, &frames, &error);
    summary = std::to_string(frames) + " frames";
  }
  // Instances are gone; the plugin goes before its context.
  closePluginSession(session);
  destroyHeadlessGL(gl);
  if (!ok) return fail(kExitRuntime, error);
  if (!options.quiet)
    std::printf("vyr-render: wrote %s (%s)\n", options.output.c_str(), summary.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RenderOptions options;
  std::string error;
  if (!parseArguments(argc, argv, options, &error)) return fail(kExitUsage, error);
  if (options.help) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  installInterruptHandlers();
  return options.listParams ? listParams(options) : render(options);
}
