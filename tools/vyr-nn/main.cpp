// vyr-nn: inspect, run and time the embedded networks.
#include <cstdio>

#include "nn/kernel_level.h"
#include "tools/vyr-nn/commands.h"

namespace {

// VYR_KERNEL_LEVEL_CHOICES is spliced in by string-literal concatenation, so it must expand to a
// literal.
const char* const kUsage =
    "usage:\n"
    "  vyr-nn info [square|landscape|face] [--records]\n"
    "  vyr-nn run MODEL --input FILE --out DIR [--dump] [--exact]\n"
    "  vyr-nn bench [square|landscape|face] [--runs N] [--warmup N] [--input FILE]\n"
    "               [--layers] [--level " VYR_KERNEL_LEVEL_CHOICES
    "] [--compare-levels]\n"
    "\n"
    "run: FILE is a PNG or JPEG image, or a raw little-endian float32 NHWC tensor ending in .f32\n"
    "     of exactly the model's input size. Images are resized to the input with a box filter\n"
    "     (each output pixel averages the source pixels whose centres fall in its footprint; the\n"
    "     nearest one when enlarging; the aspect ratio is not kept); --exact refuses any other "
    "size.\n"
    "     Writes DIR/mask.f32 and DIR/mask.png (segmentation) or DIR/boxes.f32, DIR/scores.f32\n"
    "     and DIR/face.txt (face); --dump adds DIR/tensors/NNN.f32 and DIR/tensors/index.txt.\n"
    "     The files are written into a private folder inside DIR and moved in together at the\n"
    "     end, replacing those of an earlier run; files of an earlier run that this one does not\n"
    "     write (another model's, an earlier --dump's tensors) are then removed, so DIR holds one\n"
    "     result. A failed or stopped run (Ctrl-C, SIGTERM, a file-size limit) leaves DIR as it\n"
    "     was. JPEG EXIF orientation is applied: a photo is analysed as a viewer shows it. A\n"
    "     .f32 input must be a regular file of exactly the input size and hold finite values\n"
    "     only; pipes and devices are refused.\n"
    "bench: ms per run at the best kernel level this processor supports (--level chooses\n"
    "     another); --layers times each layer; --compare-levels times each layer at every level\n"
    "     this processor supports, the levels interleaved in each run, and flags a layer that is\n"
    "     slower at a higher level than at a lower one.\n";

}  // namespace

int usageError(const std::string& message, const std::string& hint) {
  std::fprintf(stderr, "vyr-nn: %s\n", message.c_str());
  // An empty hint prints only the message line.
  if (!hint.empty()) std::fprintf(stderr, "  %s\n", hint.c_str());
  return 2;
}

// Dispatches on the first argument and passes the remaining arguments on, without the command
// word. Help is recognised only in first position.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    // With no arguments at all, the usage goes to stderr with exit code 2. When help is asked for
    // explicitly, it goes to stdout with exit code 0.
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "info") return infoCommand(args);
  if (command == "run") return runCommand(args);
  if (command == "bench") return benchCommand(args);
  // An unknown command prints the full usage before the one-line error, and exits with code 2
  // through usageError.
  std::fputs(kUsage, stderr);
  return usageError("unknown command '" + command + "'", "use info, run or bench");
}
