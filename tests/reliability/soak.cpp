// Soak: one instance of the plugin file driven as a host drives it, frame
// after frame without pause, through every person mode, "Mix" down to 0 and
// back, resizes between two sizes and beat updates. Fails when memory grows
// past a small margin after the first 500 frames, when a frame fails or when
// the plugin logs anything. Prints its figures either way.
// Usage: reliability_soak [frames]   (default 10000)
#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "gl/headless_gl.h"
#include "host/frame_driver.h"
#include "host/plugin_session.h"
#include "tests/support/process_stats.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes hold freed memory back, so RSS says nothing there.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

namespace {

constexpr int kModeFrames = 125;     // frames per person mode; all four in 500
constexpr int kResizeFrames = 300;   // frames between resizes
constexpr int kBaselineFrame = 500;  // memory is compared with its value here
constexpr size_t kRssMargin = 8u << 20;

std::mutex gLogMutex;
std::vector<std::string> gLogLines;

void captureLine(const char* line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLines.emplace_back(line ? line : "(null)");
}

uint32_t paramIndex(const std::vector<HostParam>& params, const char* name) {
  for (const HostParam& p : params)
    if (p.name == name) return p.index;
  std::fprintf(stderr, "soak: the plugin has no parameter '%s'\n", name);
  std::exit(1);
}

// The photo nearest-sampled to w x h, rows bottom first as GL wants them.
Picture inputPicture(int w, int h) {
  int pw = 0, ph = 0;
  const std::string path = testsupport::dataPath("media/group3_sofa_16x9.jpg");
  const std::vector<uint8_t> photo = testsupport::loadRgba(path, &pw, &ph);
  if (photo.empty()) {
    std::fprintf(stderr, "soak: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x * pw / w, sy = (h - 1 - y) * ph / h;
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<size_t>(y) * w + x) * 4 + c] =
            photo[(static_cast<size_t>(sy) * pw + sx) * 4 + c];
    }
  return out;
}

// 1 well away from the dip, 0 for a few frames in the middle of it.
float mixAt(int frameInMode) {
  const float d = std::fabs(static_cast<float>(frameInMode - 80)) - 5.0f;
  return std::fmin(std::fmax(d / 20.0f, 0.0f), 1.0f);
}

double mib(size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (frames <= kBaselineFrame) {
    std::fprintf(stderr, "soak: need more than %d frames\n", kBaselineFrame);
    return 2;
  }

  HeadlessGL gl;
  std::string error;
  if (!createHeadlessGL(gl, &error)) {
    std::fprintf(stderr, "soak: no headless GL context: %s\n", error.c_str());
    return 1;
  }
  PluginSession session;
  if (!openPluginSession(session, VYR_PLUGIN_PATH, captureLine, &error)) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  if (!session.plugin.setLogCallback) {
    std::fprintf(stderr, "soak: no SetLogCallback export\n");
    return 1;
  }
  const LoadedPlugin& plugin = session.plugin;
  const uint32_t mixParam = paramIndex(session.params, "Mix");
  const uint32_t personParam = paramIndex(session.params, "Person");

  // The input stays 640x360 while the viewport switches between two sizes.
  const int sizes[2][2] = {{640, 360}, {480, 270}};
  FrameDriver driver;
  if (!openFrameDriver(driver, plugin, 640, 360, 100.0f, &error)) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  if (!driver.sendsTime) {
    std::fprintf(stderr, "soak: the plugin does not take host time\n");
    return 1;
  }
  uploadFrameInput(driver, inputPicture(640, 360));

  int failures = 0;
  int size = 0;
  size_t rssBaseline = 0, rssPeak = 0;
  int threadsBaseline = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    const int wantSize = (i / kResizeFrames) % 2;
    if (wantSize != size) {
      size = wantSize;
      if (!resizeFrameDriver(driver, sizes[size][0], sizes[size][1], &error)) ++failures;
    }
    const int mode = (i / kModeFrames) % 4;
    if (!setParam(plugin, driver.instance, personParam, static_cast<float>(mode))) ++failures;
    if (!setParam(plugin, driver.instance, mixParam, mixAt(i % kModeFrames))) ++failures;
    driver.bpm = 100.0f + static_cast<float>((i / 1000) % 5) * 10.0f;
    sendFrame(driver, i / 60.0, &failures);
    // As a host waits for presentation: keeps the GL queue from running ahead.
    glFinish();

    const size_t rss = residentBytes();
    if (i + 1 == kBaselineFrame) {
      rssBaseline = rss;
      threadsBaseline = threadCount();
    }
    if (i + 1 >= kBaselineFrame && rss > rssPeak) rssPeak = rss;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t rssEnd = residentBytes();
  const int threadsEnd = threadCount();

  const bool deinstantiated = deinstantiate(plugin, driver.instance);
  driver.instance = nullptr;
  closeFrameDriver(driver);
  closePluginSession(session);
  destroyHeadlessGL(gl);

  std::printf("soak: %d frames in %.1f s (%.0f frames/s), 640x360 and 480x270\n", frames, elapsed,
              frames / elapsed);
  std::printf(
      "soak: RSS %.1f MiB after %d frames, %.1f MiB at the end, peak %.1f MiB"
      " (margin %.0f MiB%s)\n",
      mib(rssBaseline), kBaselineFrame, mib(rssEnd), mib(rssPeak), mib(kRssMargin),
      kMeasureMemory ? "" : ", not checked under a sanitizer");
  std::printf("soak: threads %d after %d frames, %d at the end\n", threadsBaseline, kBaselineFrame,
              threadsEnd);
  std::printf("soak: %zu log lines, %d failed calls\n", gLogLines.size(), failures);
  for (const std::string& line : gLogLines) std::printf("soak: log: %s\n", line.c_str());

  bool ok = failures == 0 && deinstantiated && gLogLines.empty();
  if (kMeasureMemory && rssEnd > rssBaseline + kRssMargin) {
    std::printf("soak: FAIL memory grew by %.1f MiB\n", mib(rssEnd - rssBaseline));
    ok = false;
  }
  if (threadsEnd != threadsBaseline) {
    std::printf("soak: FAIL thread count changed\n");
    ok = false;
  }
  std::printf("soak: %s\n", ok ? "ok" : "FAIL");
  return ok ? 0 : 1;
}
