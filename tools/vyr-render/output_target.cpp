/*
 * Decides from an output path whether to write one PNG picture, one MP4 clip or a numbered PNG
 * sequence, checks that the destination folder can take it, and expands or scans sequence
 * patterns. outputKindFor validates a pattern with percentsOf, and only a pattern it accepts
 * should reach sequenceFramePath, which relies on each unescaped '%' being followed by digits and
 * a 'd'. sequenceFramesIn calls sequenceFramePath to keep only the folder entries whose names it
 * would write itself.
 */
#include "tools/vyr-render/output_target.h"

#include "tools/file_output/output_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Returns the last extension lowercased with its dot, or "" when the last dot lies in a folder
// name: "out/A.PNG" gives ".png", "v1.2/out" gives "".
std::string lowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Counts the frame-number patterns ("%d", "%04d") of a name; "%%" is an
// escaped '%', and any other '%' is a stray one (a plain character in a
// single file's name, a mistake in a sequence pattern).
struct Percents {
  int patterns = 0;
  bool stray = false;
};

Percents percentsOf(const std::string& path) {
  Percents p;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 < path.size() && path[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
    // j - i <= 4 allows at most three digits between '%' and 'd': "%04d" passes (j - i is 4),
    // while "%0004d" counts as stray.
    if (j < path.size() && path[j] == 'd' && j - i <= 4) {
      ++p.patterns;
      i = j;
    } else {
      p.stray = true;
    }
  }
  return p;
}

}  // namespace

bool outputKindFor(const std::string& path, OutputKind* kind, std::string* error) {
  const Percents percents = percentsOf(path);
  const std::string ext = lowerExtension(path);
  // A clip's name, and a picture's without a frame-number pattern, are taken
  // as typed: "100%.png" and "take_%03d.mp4" are file names.
  if (ext == ".mp4") {
    *kind = OutputKind::Clip;
    return true;
  }
  if (percents.patterns == 0 && ext == ".png") {
    *kind = OutputKind::Picture;
    return true;
  }
  if (percents.patterns > 0) {
    // Rejects, for example, "a_%d_%d.png" (two patterns), "50%_%03d.png" (stray '%'), "f_%04d.jpg"
    // (not PNG) and a pattern in the folder part, because sequenceFramesIn only matches the base
    // name against files on disk.
    if (percents.patterns > 1 || percents.stray || ext != ".png" ||
        percentsOf(folderOf(path)).patterns > 0) {
      *error = "output '" + path +
               "' has a '%' that is not one frame-number pattern; a PNG sequence is written as "
               "NAME_%04d.png (write a plain '%' as %%)";
      return false;
    }
    *kind = OutputKind::PictureSequence;
    return true;
  }
  *error = "cannot tell what to write from '" + path +
           "'; name the output NAME.png (picture), NAME.mp4 (clip) or NAME_%04d.png (PNG sequence)";
  return false;
}

// Checks in this order: the folder exists and is a directory, the process may write into it, and
// the path itself is not a directory. A path with no file yet passes, so a new file can be created
// there.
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

// Copies the pattern, turning "%%" into '%' and the single "%<digits>d" into the number printed
// with those digits and a long modifier: "f_%04d.png" with 7 gives "f_0007.png", and "p%%_%d.png"
// with 12 gives "p%_12.png".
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

std::vector<SequenceFrame> sequenceFramesIn(const std::string& pattern) {
  // The text around the number, as it appears on disk ("%%" is '%').
  const std::string base = baseNameOf(pattern);
  std::string start, end;
  bool afterNumber = false;
  // Splits the base name into the literal text before and after the pattern: "shot_%04d.png" gives
  // start "shot_" and end ".png". The inner loop stops on the 'd', and the for step then moves
  // past it.
  for (size_t i = 0; i < base.size(); ++i) {
    std::string& part = afterNumber ? end : start;
    if (base[i] != '%') {
      part += base[i];
    } else if (i + 1 < base.size() && base[i + 1] == '%') {
      part += '%';
      ++i;
    } else {
      while (i < base.size() && base[i] != 'd') ++i;
      afterNumber = true;
    }
  }
  std::vector<SequenceFrame> frames;
  DIR* dir = opendir(folderOf(pattern).c_str());
  // A folder that cannot be opened yields no frames, not an error.
  if (!dir) return frames;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The name must be longer than start plus end, so at least one character lies between them.
    if (name.size() <= start.size() + end.size() || name.compare(0, start.size(), start) != 0 ||
        name.compare(name.size() - end.size(), end.size(), end) != 0)
      continue;
    const std::string digits = name.substr(start.size(), name.size() - start.size() - end.size());
    // With at most 18 digits, the number stays below 10^18 before atol reads it.
    if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        }))
      continue;
    // Frame 0 is never kept. Only one name regenerates exactly, so each number appears at most
    // once: "shot_00012.png" is skipped for "shot_%04d.png".
    const long number = std::atol(digits.c_str());
    const std::string path = sequenceFramePath(pattern, number);
    // Written with the pattern's own padding: "f_7.png" is no frame of "f_%02d.png".
    if (number >= 1 && baseNameOf(path) == name) frames.push_back({number, path});
  }
  closedir(dir);
  // Directory order is unspecified, so frames are sorted ascending by number.
  std::sort(frames.begin(), frames.end(),
            [](const SequenceFrame& a, const SequenceFrame& b) { return a.number < b.number; });
  return frames;
}
