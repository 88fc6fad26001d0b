#include "tools/vyr-render/output_target.h"

#include "tools/file_output/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Counts printf conversions; true when there is exactly one and it is an
// integer one with only a zero flag and a width ("%d", "%04d").
bool hasOneIntegerPattern(const std::string& path, int* conversions) {
  *conversions = 0;
  bool good = true;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 < path.size() && path[i + 1] == '%') {
      ++i;
      continue;
    }
    ++*conversions;
    size_t j = i + 1;
    while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
    if (j >= path.size() || path[j] != 'd' || j - i > 4) good = false;
    i = j;
  }
  return good && *conversions == 1;
}

}  // namespace

bool outputKindFor(const std::string& path, OutputKind* kind, std::string* error) {
  int conversions = 0;
  const bool sequence = hasOneIntegerPattern(path, &conversions);
  const std::string ext = lowerExtension(path);
  if (conversions > 0) {
    if (!sequence || ext != ".png" || folderOf(path).find('%') != std::string::npos) {
      *error = "output '" + path +
               "' has a '%' that is not one frame-number pattern; a PNG sequence is written as "
               "NAME_%04d.png";
      return false;
    }
    *kind = OutputKind::PictureSequence;
    return true;
  }
  if (ext == ".png") {
    *kind = OutputKind::Picture;
    return true;
  }
  if (ext == ".mp4") {
    *kind = OutputKind::Clip;
    return true;
  }
  *error = "cannot tell what to write from '" + path +
           "'; name the output NAME.png (picture), NAME.mp4 (clip) or NAME_%04d.png (PNG sequence)";
  return false;
}

bool checkOutputWritable(const std::string& path, std::string* error) {
  const std::string folder = folderOf(path);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error =
        "cannot write '" + path + "': folder '" + folder + "' does not exist (create it first)";
    return false;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    *error = "cannot write '" + path + "': folder '" + folder + "' is not writable";
    return false;
  }
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "cannot write '" + path + "': it is a folder; give a file name";
    return false;
  }
  return true;
}

std::string sequenceFramePath(const std::string& pattern, long number) {
  // The pattern was checked to hold exactly one integer conversion; "%%" is a
  // plain '%'.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
    } else if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      size_t j = i + 1;
      while (pattern[j] != 'd') ++j;
      const std::string conversion = pattern.substr(i, j - i) + "ld";
      char digits[64];
      std::snprintf(digits, sizeof digits, conversion.c_str(), number);
      out += digits;
      i = j;
    }
  }
  return out;
}
