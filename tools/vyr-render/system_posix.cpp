/*
 * Thin POSIX layer: starts child processes with optional pipes, reaps them, reads and writes
 * descriptors with retries on EINTR, hands files to children as inherited descriptors, and wraps
 * the stop-signal state. A child started with startChild keeps the parent's pipe ends in its
 * ChildProcess until finishChild closes them and waits for it. killChild only sends SIGKILL, so
 * finishChild is still needed to reap the child.
 */
#include "tools/vyr-render/system_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "tools/stop_signals/stop_signals.h"

extern char** environ;

bool startChild(ChildProcess& child, const std::vector<std::string>& argv, ChildPipe pipe,
                std::string* error) {
  // Both pipes are made close-on-exec; only the ends remapped by dup2 below reach the child.
  int fds[2] = {-1, -1};
  int extra[2] = {-1, -1};
  if ((pipe != ChildPipe::None && pipe2(fds, O_CLOEXEC) != 0) ||
      (pipe == ChildPipe::FromChildStdoutAndFd3 && pipe2(extra, O_CLOEXEC) != 0)) {
    if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (int fd : {fds[0], fds[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  const bool fromStdout =
      pipe == ChildPipe::FromChildStdout || pipe == ChildPipe::FromChildStdoutAndFd3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the target, so only the intended end survives exec.
  if (pipe == ChildPipe::ToChildStdin) posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  if (fromStdout) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (extra[1] >= 0) posix_spawn_file_actions_adddup2(&actions, extra[1], 3);

  // A group of its own: Ctrl-C at the terminal reaches only us, and we stop
  // the child, so the run ends the same way whoever would have noticed first.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its process group.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> args;
  // posix_spawnp does not modify the argument strings; they only have to stay alive until the call
  // returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH for args[0]; it returns an error number instead of setting errno, hence
  // strerror(rc) below.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    for (int fd : {fds[0], fds[1], extra[0], extra[1]})
      if (fd >= 0) close(fd);
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return false;
  }
  child = ChildProcess();
  child.pid = pid;
  // The parent closes the child's end; otherwise the pipe would never reach end-of-file after the
  // child exits.
  if (pipe == ChildPipe::ToChildStdin) {
    close(fds[0]);
    child.stdinFd = fds[1];
  } else if (fromStdout) {
    close(fds[1]);
    child.stdoutFd = fds[0];
  }
  if (extra[1] >= 0) {
    close(extra[1]);
    child.fd3 = extra[0];
  }
  return true;
}

int finishChild(ChildProcess& child) {
  // Closing stdin first lets a child that reads to end-of-file finish, so the wait below does not
  // block on it.
  if (child.stdinFd >= 0) close(child.stdinFd);
  if (child.stdoutFd >= 0) close(child.stdoutFd);
  if (child.fd3 >= 0) close(child.fd3);
  child.stdinFd = child.stdoutFd = child.fd3 = -1;
  if (child.pid < 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  child.pid = -1;
  // A child ended by a signal yields -1, as does a failed wait.
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void killChild(const ChildProcess& child) {
  if (child.pid > 0) kill(child.pid, SIGKILL);
}

// True whenever the child started, even if it failed; its result comes only through `exitCode`.
bool runChildForOutput(const std::vector<std::string>& argv, std::string* output, int* exitCode,
                       std::string* error) {
  ChildProcess child;
  if (!startChild(child, argv, ChildPipe::FromChildStdout, error)) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(child.stdoutFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  *exitCode = finishChild(child);
  return true;
}

// Stops early on end-of-file or error; `got` then holds how much arrived.
bool readFully(int fd, void* data, size_t size, size_t* got) {
  auto* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (got) *got = done;
  return done == size;
}

// Returns 0 both on end-of-file and on error.
size_t readSome(int fd, void* data, size_t size) {
  ssize_t n;
  do {
    n = read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool writeFully(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Empty when the file cannot be opened; the same path always gets the same descriptor back.
std::string inheritedFileName(const std::string& path) {
  // One descriptor per file for the whole run, left open on purpose: every
  // child inherits it (no close-on-exec).
  static std::map<std::string, int> opened;
  auto found = opened.find(path);
  if (found == opened.end()) {
    const int opened_fd = open(path.c_str(), O_RDONLY);
    if (opened_fd < 0) return "";
    // Kept clear of the low numbers a child is given (its standard streams and
    // the frame-time pipe on 3), or the child would read the wrong file.
    const int fd = fcntl(opened_fd, F_DUPFD, 10);
    close(opened_fd);
    if (fd < 0) return "";
    found = opened.emplace(path, fd).first;
  }
  return "/dev/fd/" + std::to_string(found->second);
}

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink does not terminate the text, so `n` is used as the length; "." is returned when the
  // link cannot be read or has no slash.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

bool stderrIsTerminal() {
  return isatty(2) != 0;
}

void installInterruptHandlers() {
  installStopHandlers();
  // Writing to a child that has exited then fails with EPIPE, which writeFully reports as false,
  // instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

bool interruptRequested() {
  return stopRequested();
}
