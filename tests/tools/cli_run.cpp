#include "tests/tools/cli_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tests/support/test_files.h"

namespace clitest {

namespace {

[[noreturn]] void execute(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const std::string& scratch,
              long fileSizeLimit) {
  const std::string outPath = scratch + "/.stdout", errPath = scratch + "/.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execute(argv);
  }
  RunResult r;
  r.exitCode = wait(pid);
  r.out = testsupport::readText(outPath);
  r.err = testsupport::readText(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

pid_t start(const std::vector<std::string>& argv, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execute(argv);
  }
  return pid;
}

int wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TinyDisk makeTinyDisk(const std::string& dir, int kib) {
  TinyDisk disk;
  disk.dir = dir;
  mkdir(dir.c_str(), 0755);
  const std::string options = "size=" + std::to_string(kib) + "k";
  disk.mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!disk.mounted) disk.fileSizeLimit = kib * 1024L;
  return disk;
}

void removeTinyDisk(TinyDisk& disk) {
  if (disk.mounted) umount2(disk.dir.c_str(), MNT_DETACH);
  removeTree(disk.dir);
  disk = TinyDisk();
}

std::string makeScratch(const char* name) {
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  return mkdtemp(&pattern[0]);
}

void removeTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& n : testsupport::namesIn(path)) removeTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::vector<std::pair<std::string, std::string>> snapshot(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& n : testsupport::namesIn(folder)) {
    const std::string path = folder + "/" + n;
    struct stat st {};
    lstat(path.c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      for (auto& f : snapshot(path)) files.emplace_back(n + "/" + f.first, f.second);
    } else {
      files.emplace_back(n, S_ISREG(st.st_mode) ? testsupport::readText(path) : "(special)");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool makeRotatedClip(const std::string& input, int degrees, const std::string& output,
                     const std::string& scratch, std::string* error) {
  const std::string turn = std::to_string(degrees);
  RunResult made = run(
      {"ffmpeg", "-v", "error", "-y", "-display_rotation", turn, "-i", input, "-c", "copy", output},
      scratch);
  if (made.exitCode != 0)
    made = run({"ffmpeg", "-v", "error", "-y", "-i", input, "-c", "copy", "-metadata:s:v:0",
                "rotate=" + turn, output},
               scratch);
  if (made.exitCode != 0) {
    *error = "ffmpeg could not write " + output + ": " + made.err;
    return false;
  }
  // 5.1 prints "side_data|rotation=90", 7.1 "side_datum/display_matrix:rotation=90".
  const RunResult probed = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream_side_data=rotation", "-of", "compact", output},
                               scratch);
  const size_t at = probed.out.find("rotation=");
  const int read = at == std::string::npos ? 0 : std::atoi(probed.out.c_str() + at + 9);
  if (((read - degrees) % 360 + 360) % 360 == 0 && at != std::string::npos) return true;
  *error = output + " is not turned " + turn + " degrees: ffprobe says '" + probed.out + "'";
  return false;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void writeRampPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[3] = 255;
    }
  stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
}

}  // namespace clitest
