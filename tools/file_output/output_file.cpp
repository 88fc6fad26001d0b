#include "tools/file_output/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string why(const std::string& what, const std::string& path) {
  return "cannot " + what + " '" + path + "': " + std::strerror(errno);
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushes and closes; the first failure wins (a full disk may only show at
// fsync or close on some file systems).
bool syncAndClose(int fd) {
  const bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a pipe or the like
  const int saved = errno;
  const bool closed = close(fd) == 0;
  if (!synced) errno = saved;
  return synced && closed;
}

// rename() without replacing: fails with EEXIST when `to` exists.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// A replaced file keeps the read, write and execute bits its owner gave it
// (a private 0600 file stays private); set-id bits are never carried over.
void keepModeOf(const std::string& replaced, const std::string& replacement) {
  struct stat st {};
  if (stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    chmod(replacement.c_str(), st.st_mode & 0777);
}

bool place(const std::string& from, const std::string& to, Overwrite overwrite,
           std::string* error) {
  if (overwrite == Overwrite::Replace) keepModeOf(to, from);
  const bool ok = overwrite == Overwrite::Replace ? rename(from.c_str(), to.c_str()) == 0
                                                  : renameNoReplace(from, to);
  if (ok) return true;
  if (error) {
    if (errno == EEXIST)
      *error = "'" + to + "' exists; pass -y to replace it";
    else
      *error = why("write", to);
  }
  return false;
}

// The name of a temporary beside `target`: hidden, recognisably the
// target's, without '%' (ffmpeg reads it as a pattern) and short enough for
// the file system even when the target's name is near its limit.
std::string temporaryPattern(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string suffix = ".partial-XXXXXX";
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : 255;
  std::string base = baseNameOf(target);
  const size_t room = nameMax - 1 - suffix.size();
  if (base.size() > room) {
    base.resize(room);
    // Cut at a character, not inside a UTF-8 sequence.
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
      base.pop_back();
    if (!base.empty() && (static_cast<unsigned char>(base.back()) & 0x80)) base.pop_back();
  }
  for (char& c : base)
    if (c == '%') c = '_';
  return folder + "/." + base + suffix;
}

// Where a file named `path` really goes: a link is written through, so the
// link keeps working and its target gets the new content. False when the
// link leads nowhere.
bool resolveTarget(const std::string& path, std::string* target, std::string* error) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    *target = path;
    return true;
  }
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) {
    if (error)
      *error = "cannot write '" + path + "': it is a link to a file that cannot be reached (" +
               std::strerror(errno) + "); remove the link or give another name";
    return false;
  }
  *target = resolved;
  std::free(resolved);
  return true;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool beginOutputFile(OutputFile& file, const std::string& path, std::string* error) {
  file = OutputFile();
  std::string target;
  if (!resolveTarget(path, &target, error)) return false;
  // A dot name keeps it out of listings; mkstemp's six random characters and
  // O_EXCL make it ours alone. It sits beside the file it replaces, so the
  // final rename stays on one file system.
  std::string pattern = temporaryPattern(target);
  const int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = why("write", path);
    return false;
  }
  // mkstemp makes 0600; a finished result gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file.fd = fd;
  file.path = path;
  file.target = target;
  file.temporary = pattern;
  return true;
}

bool writeOutputFile(OutputFile& file, const void* data, size_t size, std::string* error) {
  if (writeAll(file.fd, data, size)) return true;
  if (error) *error = why("write", file.path);
  return false;
}

bool commitOutputFile(OutputFile& file, Overwrite overwrite, std::string* error) {
  const int fd = file.fd;
  file.fd = -1;
  if (!syncAndClose(fd)) {
    if (error) *error = why("write", file.path);
    abandonOutputFile(file);
    return false;
  }
  if (!place(file.temporary, file.target, overwrite, error)) {
    abandonOutputFile(file);
    return false;
  }
  file = OutputFile();
  return true;
}

void abandonOutputFile(OutputFile& file) {
  if (file.fd >= 0) close(file.fd);
  if (!file.temporary.empty()) unlink(file.temporary.c_str());
  file = OutputFile();
}

bool writeNewFile(const std::string& path, const void* data, size_t size, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = why("write", path);
    return false;
  }
  if (!writeAll(fd, data, size)) {
    if (error) *error = why("write", path);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  if (!syncAndClose(fd)) {
    if (error) *error = why("write", path);
    unlink(path.c_str());
    return false;
  }
  return true;
}

bool beginOutputFolder(OutputFolder& set, const std::string& folder, std::string* error) {
  set = OutputFolder();
  std::string pattern = folder + "/.partial-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    if (error) *error = why("write into", folder);
    return false;
  }
  set.folder = folder;
  set.staging = pattern;
  return true;
}

bool stageFile(OutputFolder& set, const std::string& name, const void* data, size_t size,
               std::string* error) {
  if (!writeNewFile(set.staging + "/" + name, data, size, error)) {
    if (error) *error += " (writing '" + set.folder + "/" + name + "')";
    return false;
  }
  set.staged.push_back(name);
  return true;
}

bool commitOutputFolder(OutputFolder& set, Overwrite overwrite, std::string* error) {
  if (overwrite == Overwrite::Refuse) {
    for (const std::string& name : set.staged) {
      if (fileExists(set.folder + "/" + name)) {
        if (error) *error = "'" + set.folder + "/" + name + "' exists; pass -y to replace it";
        abandonOutputFolder(set);
        return false;
      }
    }
  }
  size_t moved = 0;
  for (; moved < set.staged.size(); ++moved) {
    const std::string& name = set.staged[moved];
    if (!place(set.staging + "/" + name, set.folder + "/" + name, overwrite, error)) break;
  }
  const bool ok = moved == set.staged.size();
  set.staged.erase(set.staged.begin(), set.staged.begin() + static_cast<long>(moved));
  if (!ok && error) *error += " (" + std::to_string(moved) + " files were already in place)";
  abandonOutputFolder(set);
  return ok;
}

void abandonOutputFolder(OutputFolder& set) {
  for (const std::string& name : set.staged) unlink((set.staging + "/" + name).c_str());
  if (!set.staging.empty()) rmdir(set.staging.c_str());
  set = OutputFolder();
}
