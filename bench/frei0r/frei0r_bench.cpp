// The frei0r module's speed: frames per second of `ffmpeg -vf frei0r` at
// 640x360 and 1280x720, and where an update's time goes (upload, waiting for
// the frame's analysis, drawing, read-back), measured in-process with the GL
// work finished between the parts. Prints figures; never a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frei0r/frei0r_instance.h"

namespace {

constexpr int kFrames = 60;

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string clipFilter(int w, int h) {
  return "-i " VYR_EXAMPLES_DIR "/pan_clip.mp4 -frames:v " + std::to_string(kFrames) +
         " -vf scale=" + std::to_string(w) + ":" + std::to_string(h);
}

double timeCommand(const std::string& command) {
  const double start = seconds();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1.0;
  return seconds() - start;
}

// Whole ffmpeg runs, with and without the filter; the difference is what the
// module costs per frame, start-up included.
void ffmpegRate(int w, int h) {
  const std::string input = "ffmpeg -v error " + clipFilter(w, h);
  const double plain = timeCommand(input + " -f null -");
  const double filtered = timeCommand(input + ",frei0r=vyr_threshold -f null -");
  const double one =
      timeCommand("ffmpeg -v error -i " VYR_EXAMPLES_DIR "/pan_clip.mp4 -frames:v 1 -vf scale=" +
                  std::to_string(w) + ":" + std::to_string(h) + ",frei0r=vyr_threshold -f null -");
  if (plain < 0 || filtered < 0 || one < 0) {
    std::printf("%dx%d: ffmpeg failed\n", w, h);
    return;
  }
  std::printf(
      "%4dx%-4d ffmpeg -vf frei0r: %5.1f fps over %d frames (%.2f s; without the "
      "filter %.2f s); after start-up %5.1f fps\n",
      w, h, kFrames / filtered, kFrames, filtered, plain, (kFrames - 1) / (filtered - one));
}

void phaseShares(int w, int h) {
  FILE* pipe =
      popen(("ffmpeg -v error " + clipFilter(w, h) + " -f rawvideo -pix_fmt rgba -").c_str(), "r");
  if (!pipe) return;
  const size_t frameBytes = static_cast<size_t>(w) * h * 4;
  std::vector<uint32_t> frames(frameBytes / 4 * kFrames);
  const size_t got = fread(frames.data(), frameBytes, kFrames, pipe);
  pclose(pipe);
  std::string error;
  Frei0rInstance* instance = createFrei0rInstance(w, h, HostCaller{}, &error);
  if (!instance || got == 0) {
    std::printf("%dx%d: %s\n", w, h, instance ? "no frames" : error.c_str());
    destroyFrei0rInstance(instance);
    return;
  }
  std::vector<uint32_t> out(frameBytes / 4);
  // The first frame loads the network: left out of the figures.
  updateFrei0rInstance(*instance, 0.0, frames.data(), out.data());
  instance->measurePhases = true;
  const double start = seconds();
  for (size_t i = 1; i < got; ++i)
    updateFrei0rInstance(*instance, i / 30.0, frames.data() + i * frameBytes / 4, out.data());
  const double total = seconds() - start;
  const Frei0rPhaseTimes& t = instance->phaseTimes;
  const double sum = t.upload + t.analysisWait + t.draw + t.readBack;
  std::printf(
      "%4dx%-4d in-process: %5.1f ms/frame (%5.1f fps, parts finished one by one); "
      "upload %4.1f%%, analysis wait %4.1f%%, drawing %4.1f%%, read-back %4.1f%%\n",
      w, h, 1000.0 * total / t.frames, t.frames / total, 100.0 * t.upload / sum,
      100.0 * t.analysisWait / sum, 100.0 * t.draw / sum, 100.0 * t.readBack / sum);
  destroyFrei0rInstance(instance);
}

}  // namespace

int main() {
  setenv("FREI0R_PATH", VYR_FREI0R_DIR, 1);
  for (const auto& size : {std::pair<int, int>{640, 360}, std::pair<int, int>{1280, 720}}) {
    ffmpegRate(size.first, size.second);
    phaseShares(size.first, size.second);
  }
  return 0;
}
