// Many instances of a plugin file in one process and one GL context, as a host
// with several layers of the effect runs them: AI Person at 640x360, every
// instance drawn once per host frame. Instances are added step by step (N = 1,
// 2, 4, 8) and each step prints resident memory, its growth per extra instance,
// threads, frames per second per instance, analysis results per second and the
// worker CPU per job. A last step shows nearly square frames for a while and
// then 16:9 again, to see what a network no longer needed costs.
//
// The plugin is driven only through its binary interface, so any build of it
// can be compared. Its workers are found in /proc: threads that were not there
// before the first instance and that Mesa did not name. A job is counted as one
// worker wake-up (a voluntary context switch), since a worker sleeps between
// jobs and nowhere else for long.
// Usage: plugin_instances_bench [plugin-file] [seconds-per-step]
#include <GL/glew.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gl/headless_gl.h"
#include "host/ffgl_host.h"
#include "tests/support/process_stats.h"
#include "tests/support/gl_test_support.h"
#include "tests/support/test_data.h"
#include "tests/support/test_images.h"

namespace {

constexpr int kW = 640, kH = 360;
constexpr int kSquare = 360;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double mib(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::vector<std::string> threadIds() {
  std::vector<std::string> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.push_back(entry->d_name);
    closedir(dir);
  }
  return ids;
}

// CPU seconds and wake-ups of the threads that came with the instances and that
// Mesa did not name (llvmpipe-N and the like): the plugin's workers.
struct WorkerTotals {
  int threads = 0;
  double cpuSeconds = 0.0;
  long wakeups = 0;
};

WorkerTotals workerTotals(const std::vector<std::string>& before) {
  WorkerTotals totals;
  const std::string self = std::to_string(getpid());
  const std::string mainName = readFile("/proc/self/task/" + self + "/comm");
  for (const std::string& tid : threadIds()) {
    if (std::find(before.begin(), before.end(), tid) != before.end()) continue;
    const std::string task = "/proc/self/task/" + tid;
    const std::string name = readFile(task + "/comm");
    if (name != mainName && name.compare(0, 3, "vyr") != 0) continue;
    ++totals.threads;
    totals.cpuSeconds += std::strtod(readFile(task + "/schedstat").c_str(), nullptr) * 1e-9;
    const std::string status = readFile(task + "/status");
    const size_t at = status.find("\nvoluntary_ctxt_switches:");
    if (at != std::string::npos)
      totals.wakeups += std::strtol(status.c_str() + at + 25, nullptr, 10);
  }
  return totals;
}

// The photo nearest-sampled to w x h, rows bottom first as GL wants them.
std::vector<uint8_t> inputPicture(const char* file, int w, int h) {
  int pw = 0, ph = 0;
  const std::string path = testsupport::dataPath(file);
  const std::vector<uint8_t> photo = testsupport::loadRgba(path, &pw, &ph);
  if (photo.empty()) {
    std::fprintf(stderr, "instances_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&out[(static_cast<size_t>(y) * w + x) * 4],
                  &photo[(static_cast<size_t>((h - 1 - y) * ph / h) * pw + x * pw / w) * 4], 4);
  return out;
}

struct Bench {
  LoadedPlugin plugin;
  uint32_t personParam = 0;
  float aiPerson = 1.0f;
  std::vector<void*> instances;
  testsupport::TestTarget target;
  FFGLTexture wide{}, square{};
  int failures = 0;
  size_t rssOne = 0;
  std::vector<std::string> threadsBefore;  // the host's and Mesa's

  // Every instance once, then the GPU is waited for, as a host presents.
  void hostFrame(const FFGLTexture& input) {
    for (void* instance : instances)
      if (!processFrame(plugin, instance, &input, target.framebuffer)) ++failures;
    glFinish();
  }

  void addInstance(const FFGLViewport& viewport) {
    void* instance = instantiate(plugin, viewport);
    if (!instance) {
      std::fprintf(stderr, "instances_bench: instantiate failed\n");
      std::exit(1);
    }
    if (!setParam(plugin, instance, personParam, aiPerson)) ++failures;
    instances.push_back(instance);
  }

  void resizeAll(const FFGLViewport& viewport) {
    for (void* instance : instances)
      if (!resizeInstance(plugin, instance, viewport)) ++failures;
  }

  // Frames for `seconds` after a settling time; prints one row.
  void measure(const char* label, const FFGLTexture& input, double seconds) {
    const double settleEnd = now() + 1.5;
    while (now() < settleEnd) hostFrame(input);
    const WorkerTotals before = workerTotals(threadsBefore);
    const double start = now();
    int frames = 0;
    while (now() - start < seconds) {
      hostFrame(input);
      ++frames;
    }
    const double elapsed = now() - start;
    const WorkerTotals after = workerTotals(threadsBefore);
    const size_t rss = residentBytes();
    const int n = static_cast<int>(instances.size());
    if (n == 1) rssOne = rss;
    const long jobs = after.wakeups - before.wakeups;
    char perExtra[32] = "        -";
    if (n > 1)
      std::snprintf(perExtra, sizeof perExtra, "%9.1f",
                    mib((static_cast<double>(rss) - static_cast<double>(rssOne)) / (n - 1)));
    std::printf("%-12s %2d %9.1f %s %8d %8d %10.1f %10.1f %10.2f\n", label, n, mib(rss), perExtra,
                threadCount(), after.threads, frames / elapsed, jobs / elapsed,
                jobs > 0 ? (after.cpuSeconds - before.cpuSeconds) * 1e3 / jobs : 0.0);
    std::fflush(stdout);
  }
};

uint32_t paramIndex(const std::vector<HostParam>& params, const char* name) {
  for (const HostParam& p : params)
    if (p.name == name) return p.index;
  std::fprintf(stderr, "instances_bench: the plugin has no parameter '%s'\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : VYR_PLUGIN_PATH;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;

  HeadlessGL gl;
  std::string error;
  if (!createHeadlessGL(gl, &error)) {
    std::fprintf(stderr, "instances_bench: no GL context: %s\n", error.c_str());
    return 1;
  }
  Bench bench;
  if (!loadPlugin(bench.plugin, path, &error) || !pluginInitialise(bench.plugin)) {
    std::fprintf(stderr, "instances_bench: %s\n",
                 error.empty() ? "initialise failed" : error.c_str());
    return 1;
  }
  std::vector<HostParam> params;
  if (!pluginParams(bench.plugin, &params, &error)) {
    std::fprintf(stderr, "instances_bench: %s\n", error.c_str());
    return 1;
  }
  bench.personParam = paramIndex(params, "Person");
  for (const HostParam& p : params)
    for (size_t k = 0; k < p.elementNames.size() && k < p.elementValues.size(); ++k)
      if (p.index == bench.personParam && p.elementNames[k] == "AI Person")
        bench.aiPerson = p.elementValues[k];

  bench.target = testsupport::makeTarget(kW, kH);
  const uint32_t wide =
      testsupport::makeRgba8Texture(kW, kH, inputPicture("media/group3_sofa_16x9.jpg", kW, kH));
  const uint32_t square = testsupport::makeRgba8Texture(
      kSquare, kSquare, inputPicture("media/astronaut_halfbody.png", kSquare, kSquare));
  bench.wide = FFGLTexture{kW, kH, kW, kH, wide};
  bench.square = FFGLTexture{kSquare, kSquare, kSquare, kSquare, square};

  std::printf("renderer: %s\nplugin: %s\n", gl.renderer.c_str(), path.c_str());
  bench.threadsBefore = threadIds();
  std::printf("threads before any instance: %d\n", threadCount());
  std::printf("%-12s %2s %9s %9s %8s %8s %10s %10s %10s\n", "step", "N", "RSS MiB", "MiB/extra",
              "threads", "workers", "frames/s", "results/s", "ms CPU/job");
  const FFGLViewport viewport{0, 0, kW, kH};
  for (int n : {1, 2, 4, 8}) {
    while (static_cast<int>(bench.instances.size()) < n) bench.addInstance(viewport);
    bench.measure("16:9", bench.wide, seconds);
  }
  // Nearly square frames load the square network in every instance; then 16:9 again.
  bench.resizeAll(FFGLViewport{0, 0, kSquare, kSquare});
  bench.measure("square", bench.square, seconds);
  bench.resizeAll(viewport);
  bench.measure("16:9 again", bench.wide, seconds);
  bench.measure("16:9 later", bench.wide, seconds);

  for (void* instance : bench.instances)
    if (!deinstantiate(bench.plugin, instance)) ++bench.failures;
  unloadPlugin(bench.plugin);
  testsupport::releaseTarget(bench.target);
  testsupport::deleteTexture(wide);
  testsupport::deleteTexture(square);
  destroyHeadlessGL(gl);
  if (bench.failures > 0) std::printf("failed calls: %d\n", bench.failures);
  return bench.failures == 0 ? 0 : 1;
}
