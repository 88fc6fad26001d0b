// Drives the plugin in-process on the headless context, as a host would at
// 1280x720 and 1920x1080, and prints what a live show cares about: frame
// rates of the effect and bypass paths, analysis results per second, the
// latency from a frame being sent to its result being picked up, and the
// longest frame while the worker is busy.
#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis_worker.h"
#include "gl/headless_gl.h"
#include "host/frame_driver.h"
#include "shell/ffgl_plugin.h"
#include "shell/fx_plugin.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

std::atomic<int> gJobsStarted{0};
void countJob() {
  ++gJobsStarted;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The photo stretched over the frame, nearest neighbour, bottom row first.
Picture photoFrame(int width, int height) {
  int pw = 0, ph = 0;
  const std::string path = testsupport::dataPath("media/astronaut_halfbody.png");
  std::vector<uint8_t> photo = testsupport::loadRgba(path, &pw, &ph);
  if (photo.empty()) {
    std::fprintf(stderr, "plugin_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  Picture frame{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = x * pw / width, sy = (height - 1 - y) * ph / height;
      std::copy_n(&photo[(static_cast<size_t>(sy) * pw + sx) * 4], 4,
                  &frame.rgba[(static_cast<size_t>(y) * width + x) * 4]);
    }
  return frame;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The plugin's own entry point, linked in, driven through the host code as
// the plugin file would be: the instance is the FxPlugin itself, so the
// worker's state can be read.
void runSize(const LoadedPlugin& inProcess, int width, int height, double seconds) {
  FrameDriver driver;
  std::string error;
  if (!openFrameDriver(driver, inProcess, width, height, 120.0f, &error)) {
    std::fprintf(stderr, "plugin_bench: %s\n", error.c_str());
    return;
  }
  uploadFrameInput(driver, photoFrame(width, height));
  auto* plugin = static_cast<FxPlugin*>(driver.instance);
  SubjectAnalyzer& analyzer = plugin->analyzer;
  const double origin = now();

  auto workerOccupied = [&] {
    const HandoffSnapshot shared = analyzer.handoffSnapshot();
    return shared.workerBusy || shared.jobPending;
  };
  // One host frame: the plugin call, then waiting for the GPU. Returns the
  // time of the call alone (what the host's thread spends in the plugin).
  auto frame = [&] {
    const double t0 = now();
    sendFrame(driver, t0 - origin, nullptr);
    const double call = now() - t0;
    glFinish();
    return call;
  };

  // Warm up: shaders compile on first use, the worker loads its network.
  setParam(inProcess, plugin, static_cast<uint32_t>(plugin->personIndex), 1.0f);
  const double warmEnd = now() + 3.0;
  while (now() < warmEnd && !analyzer.haveResult) frame();

  // Effect path with analysis ("AI Person").
  std::vector<double> idleFrames, busyFrames, idleCalls, busyCalls, latencies, sendTimes;
  const uint64_t firstResult = analyzer.handoffSnapshot().resultSequence;
  uint64_t consumed = analyzer.consumedSequence;
  double lastSend = analyzer.lastSendTime;
  const double start = now();
  int frames = 0;
  while (now() - start < seconds) {
    const bool busyBefore = workerOccupied();
    const int jobsBefore = gJobsStarted.load();
    const double t0 = now();
    const double call = frame();
    const double t1 = now();
    // A frame counts as "worker busy" when the worker held or awaited a job
    // at its start or its end, or took one up while the frame ran.
    const bool busy = busyBefore || workerOccupied() || gJobsStarted.load() != jobsBefore;
    ++frames;
    (busy ? busyFrames : idleFrames).push_back(t1 - t0);
    (busy ? busyCalls : idleCalls).push_back(call);
    if (analyzer.consumedSequence != consumed) {
      consumed = analyzer.consumedSequence;
      // The result belongs to the earliest frame sent since the last pick-up;
      // it reaches the picture at the end of this frame.
      if (!sendTimes.empty()) latencies.push_back(t1 - sendTimes.front());
      sendTimes.clear();
    }
    if (analyzer.lastSendTime != lastSend) {
      lastSend = analyzer.lastSendTime;
      sendTimes.push_back(t0);
    }
  }
  const double effectSeconds = now() - start;
  const uint64_t lastResult = analyzer.handoffSnapshot().resultSequence;

  // Bypass path.
  setParam(inProcess, plugin, static_cast<uint32_t>(plugin->mixIndex), 0.0f);
  for (int i = 0; i < 5; ++i) frame();
  const double bypassStart = now();
  int bypassFrames = 0;
  while (now() - bypassStart < seconds / 2) {
    frame();
    ++bypassFrames;
  }
  const double bypassSeconds = now() - bypassStart;

  std::printf("%dx%d\n", width, height);
  std::printf("  effect path      %6.1f frames/s  (%d frames in %.1f s)\n", frames / effectSeconds,
              frames, effectSeconds);
  std::printf("  bypass path      %6.1f frames/s\n", bypassFrames / bypassSeconds);
  std::printf("  analysis         %6.1f results/s (cap 30)\n",
              static_cast<double>(lastResult - firstResult) / effectSeconds);
  std::printf("  send to pick-up  median %.1f ms, max %.1f ms over %zu results\n",
              median(latencies) * 1e3,
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()) * 1e3,
              latencies.size());
  auto longest = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "  worker idle: frame median %.1f ms, call median %.1f ms, longest call %.1f ms (%zu "
      "frames)\n",
      median(idleFrames) * 1e3, median(idleCalls) * 1e3, longest(idleCalls) * 1e3,
      idleFrames.size());
  std::printf(
      "  worker busy: frame median %.1f ms, call median %.1f ms, longest call %.1f ms (%zu "
      "frames)\n",
      median(busyFrames) * 1e3, median(busyCalls) * 1e3, longest(busyCalls) * 1e3,
      busyFrames.size());

  closeFrameDriver(driver);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
  HeadlessGL gl;
  std::string error;
  if (!createHeadlessGL(gl, &error)) {
    std::fprintf(stderr, "plugin_bench: no GL context: %s\n", error.c_str());
    return 1;
  }
  std::printf("renderer: %s\n", gl.renderer.c_str());
  gAnalysisJobHook = countJob;
  LoadedPlugin inProcess;
  inProcess.plugMain = ffglDispatch;
  runSize(inProcess, 1280, 720, seconds);
  runSize(inProcess, 1920, 1080, seconds);
  destroyHeadlessGL(gl);
  return 0;
}
