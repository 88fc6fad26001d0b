#include "frei0r/host_caller.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "frei0r/ffmpeg_version_text.h"

namespace {

// The release named in a program file; 0 when it cannot be read.
unsigned releaseInFile(const char* path) {
  unsigned found = 0;
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return found;
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const size_t size = static_cast<size_t>(info.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      found = ffmpegReleaseInText(static_cast<const char*>(bytes), size);
      munmap(bytes, size);
    }
  }
  close(fd);
  return found;
}

// The release named in this process's own program file, read once: the
// whole file is searched (a static ffmpeg is some 100 MB, searched in well
// under a second), and the answer holds for every later instance. Without
// /proc (a bare chroot), the path the program was started by.
unsigned releaseOfThisProgram() {
  static const unsigned release = [] {
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return releaseInFile("/proc/self/exe");
    }
    return releaseInFile(reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
  }();
  return release;
}

}  // namespace

HostCaller hostCallerAt(const void* returnAddress) {
  HostCaller caller;
  Dl_info info{};
  if (!returnAddress || !dladdr(returnAddress, &info) || !info.dli_fname) return caller;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* file = slash ? slash + 1 : info.dli_fname;
  // An ffmpeg linked statically carries libavfilter inside its own program
  // and exports no version function: it is still ffmpeg's filter, of the
  // release its version text names, if it names one.
  if (std::strncmp(file, "ffmpeg", 6) == 0) {
    caller.ffmpegFilter = true;
    caller.ffmpegRelease = releaseOfThisProgram();
    return caller;
  }
  if (std::strncmp(file, "libavfilter.so", 14) != 0) return caller;
  caller.ffmpegFilter = true;
  // The library's own version function, looked up on that very library: a
  // process may hold several.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!library) return caller;
  using VersionFn = unsigned (*)();
  auto version = reinterpret_cast<VersionFn>(dlsym(library, "avfilter_version"));
  if (version) caller.avfilterVersion = version();
  dlclose(library);
  return caller;
}
