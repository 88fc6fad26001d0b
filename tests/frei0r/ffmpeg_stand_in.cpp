// A program named ffmpeg that calls the frei0r module as a statically linked
// ffmpeg's filter does: from its own code, rows packed, each frame's time in
// seconds (ffmpeg 8.1 on) or in milliseconds (before), on a still picture. It
// carries the version text ffmpeg's program carries, naming
// VYR_STAND_IN_VERSION.
//
// Usage: ffmpeg MODULE seconds|ms WIDTH HEIGHT FRAMES FPS
// Prints "changes N": the frames that differ from the one before. Exit 3
// when the module refuses the size (its reason is on stderr).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frei0r.h"

namespace {

// Kept in the program whether or not it is printed, as ffmpeg's is.
__attribute__((used)) const char kVersionText[] = "%s version " VYR_STAND_IN_VERSION;

template <typename Fn>
Fn entry(void* module, const char* name) {
  void* symbol = dlsym(module, name);
  if (!symbol) {
    std::fprintf(stderr, "ffmpeg stand-in: the module has no %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    std::printf(kVersionText, "ffmpeg");
    std::printf("\n");
    return 0;
  }
  if (argc != 7) {
    std::fprintf(stderr, "usage: ffmpeg MODULE seconds|ms WIDTH HEIGHT FRAMES FPS\n");
    return 2;
  }
  const bool milliseconds = std::strcmp(argv[2], "ms") == 0;
  const auto width = static_cast<unsigned>(std::atoi(argv[3]));
  const auto height = static_cast<unsigned>(std::atoi(argv[4]));
  const int frames = std::atoi(argv[5]);
  const double fps = std::atof(argv[6]);
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "ffmpeg stand-in: %s\n", dlerror());
    return 2;
  }
  const auto init = entry<decltype(&f0r_init)>(module, "f0r_init");
  const auto construct = entry<decltype(&f0r_construct)>(module, "f0r_construct");
  const auto setParam = entry<decltype(&f0r_set_param_value)>(module, "f0r_set_param_value");
  const auto update = entry<decltype(&f0r_update)>(module, "f0r_update");
  const auto destruct = entry<decltype(&f0r_destruct)>(module, "f0r_destruct");
  const auto deinit = entry<decltype(&f0r_deinit)>(module, "f0r_deinit");
  init();
  f0r_instance_t instance = construct(width, height);
  if (!instance) {
    deinit();
    return 3;
  }
  // The three tones over the whole picture: only the grain moves.
  const char* person = "Whole Frame";
  setParam(instance, &person, 7);

  // A still: a diagonal ramp, opaque.
  const size_t pixels = size_t{width} * height;
  std::vector<uint32_t> in(pixels), out(pixels), previous;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const uint32_t v = (x + y) * 255 / (width + height);
      in[y * width + x] = 0xff000000u | v << 16 | v << 8 | v;
    }
  int changes = 0;
  for (int i = 0; i < frames; ++i) {
    const double seconds = i / fps;
    update(instance, milliseconds ? seconds * 1000 : seconds, in.data(), out.data());
    if (!previous.empty() && out != previous) ++changes;
    previous = out;
  }
  destruct(instance);
  deinit();
  std::printf("changes %d\n", changes);
  return 0;
}
