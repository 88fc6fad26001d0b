#pragma once
// Running the tools' binaries as a user does, for end-to-end tests: real
// files, exit codes and messages, and a disk that fills up.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// fork/exec with stdout and stderr captured in files of `scratch`. A
// `fileSizeLimit` above 0 caps what the run (and its children) may write to
// any one file, as a full disk would (RLIMIT_FSIZE, SIGXFSZ ignored).
RunResult run(const std::vector<std::string>& argv, const std::string& scratch,
              long fileSizeLimit = 0);
// Starts without waiting; stderr goes to `errPath`.
pid_t start(const std::vector<std::string>& argv, const std::string& errPath);
// Waits; the exit code, or -1 when killed by a signal.
int wait(pid_t pid);

// A folder whose disk is nearly full: a tmpfs of `kib` KiB when mounting is
// allowed here, else a plain folder and `fileSizeLimit` set for run().
struct TinyDisk {
  std::string dir;
  bool mounted = false;
  long fileSizeLimit = 0;
};
TinyDisk makeTinyDisk(const std::string& dir, int kib);
void removeTinyDisk(TinyDisk& disk);

// A fresh scratch folder under /tmp, and its removal with everything in it.
std::string makeScratch(const char* name);
void removeTree(const std::string& path);

// Every file under `folder` with its bytes, for "nothing changed" checks
// (hidden names included: a left-over temporary shows).
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& folder);

// `input` copied to `output` with a display matrix that turns it `degrees`
// counter-clockwise, as a phone writes it: by -display_rotation where this
// ffmpeg has it (6.0 on; its muxer no longer reads the rotate tag), else by
// the rotate tag, which older muxers write as that matrix. False, with the
// reason in `error`, unless ffprobe reads that turn back from `output`.
bool makeRotatedClip(const std::string& input, int degrees, const std::string& output,
                     const std::string& scratch, std::string* error);

void writeText(const std::string& path, const std::string& text);
// A horizontal black-to-white ramp, straight RGBA.
void writeRampPng(const std::string& path, int width, int height);

}  // namespace clitest
