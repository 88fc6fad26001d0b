#pragma once
// Results appear under their names only when whole. A file is written to a
// temporary that this run creates exclusively, with an unpredictable name, in
// the target's own folder, and renamed over the target at the end; a set of
// files (a PNG sequence, a tool's output folder) is written into a private
// folder beside the targets and moved in at the end. Every write, flush and
// close is checked. Nothing is opened for writing that the run did not create,
// and a failed or abandoned run removes only what it created.
#include <cstddef>
#include <string>
#include <vector>

// What to do when a target already exists.
enum class Overwrite { Refuse, Replace };

struct OutputFile {
  int fd = -1;
  std::string path;       // as the user named it
  std::string target;     // the file written: `path`, or where a link at `path` leads
  std::string temporary;  // ours, in the target's folder
};

// Creates the temporary (mode 0666 less the umask). A link at `path` is
// written through: its target is replaced and the link keeps working; a link
// that leads nowhere is refused. False with a message.
bool beginOutputFile(OutputFile& file, const std::string& path, std::string* error);
bool writeOutputFile(OutputFile& file, const void* data, size_t size, std::string* error);
// Flushes to disk, closes and renames into place; with Overwrite::Refuse an
// existing target is kept and the run fails; with Overwrite::Replace the
// replaced file's permission bits are kept. On failure the temporary is gone.
bool commitOutputFile(OutputFile& file, Overwrite overwrite, std::string* error);
// Removes the temporary (safe on an empty or committed record).
void abandonOutputFile(OutputFile& file);

struct OutputFolder {
  std::string folder;               // where the files go
  std::string staging;              // ours, inside `folder`
  std::vector<std::string> staged;  // names written into `staging`
};

bool beginOutputFolder(OutputFolder& set, const std::string& folder, std::string* error);
// Writes one whole file into the private folder under `name` (no slashes).
bool stageFile(OutputFolder& set, const std::string& name, const void* data, size_t size,
               std::string* error);
// Moves every staged file to its name in `folder` (a replaced file's
// permission bits are kept). With Overwrite::Refuse nothing is moved when any
// of the names exists.
bool commitOutputFolder(OutputFolder& set, Overwrite overwrite, std::string* error);
void abandonOutputFolder(OutputFolder& set);

// Creates a new file exclusively and writes all of it, checked. For files
// inside a private folder; `path` must not exist.
bool writeNewFile(const std::string& path, const void* data, size_t size, std::string* error);

// True when both names lead (after symlinks) to the same file: same device
// and inode. False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);
bool fileExists(const std::string& path);
// "dir/name" -> "dir"; "name" -> "."
std::string folderOf(const std::string& path);
std::string baseNameOf(const std::string& path);
