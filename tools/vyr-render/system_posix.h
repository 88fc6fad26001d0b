#pragma once
// The few operating-system services the renderer needs: starting ffmpeg and
// ffprobe with pipes, raw pipe I/O, where the executable lives, whether
// stderr is a terminal. Everything POSIX-only sits behind this header.
#include <cstddef>
#include <string>
#include <vector>

struct ChildProcess {
  int pid = -1;
  int stdinFd = -1;   // ours to write when the child reads from a pipe
  int stdoutFd = -1;  // ours to read when the child writes to a pipe
  int fd3 = -1;       // ours to read when the child also writes to its fd 3
};

// FromChildStdoutAndFd3: a second output pipe, for what the child can be told
// to write to "/dev/fd/3" beside its main output.
enum class ChildPipe { None, ToChildStdin, FromChildStdout, FromChildStdoutAndFd3 };

// Starts argv[0] (looked up in PATH) with the arguments as given; no shell is
// involved, so file names need no quoting. The child's stderr is ours; it runs
// in its own process group, so terminal signals reach only us.
bool startChild(ChildProcess& child, const std::vector<std::string>& argv, ChildPipe pipe,
                std::string* error);
// Closes our pipe ends and waits. Returns the exit code, or -1 when the child
// was killed by a signal or could not be waited for.
int finishChild(ChildProcess& child);
// Ends the child at once (SIGKILL): for a decoder we no longer read from,
// which would otherwise finish writing into a closed pipe and complain.
void killChild(const ChildProcess& child);
// Runs to completion and collects stdout.
bool runChildForOutput(const std::vector<std::string>& argv, std::string* output, int* exitCode,
                       std::string* error);

// Reads exactly `size` bytes; false on end of stream or error (`*got` tells
// how many arrived).
bool readFully(int fd, void* data, size_t size, size_t* got);
bool writeFully(int fd, const void* data, size_t size);
// Reads what is there, at most `size` bytes, waiting for at least one; 0 at
// the end of the stream or on an error.
size_t readSome(int fd, void* data, size_t size);

// A name under which a child process opens the same file as `path`
// ("/dev/fd/N" of a descriptor it inherits), whatever characters `path` holds;
// empty when the file cannot be opened.
std::string inheritedFileName(const std::string& path);

// Directory of the running executable, without the trailing slash.
std::string executableDirectory();
bool stderrIsTerminal();

// Ctrl-C, termination and hang-up set a flag instead of killing the
// process, so a render can stop between frames and remove its temporary
// files. Also ignores SIGPIPE (a dead ffmpeg shows up as a failed write, not
// a silent exit) and SIGXFSZ (a file-size limit fails the write with a message).
void installInterruptHandlers();
bool interruptRequested();
