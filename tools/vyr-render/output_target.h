#pragma once
// What kind of output a path asks for, and writing it so that a failed run
// leaves nothing behind: every file goes to a temporary name beside its final
// name and is renamed into place only when complete.
#include <string>
#include <vector>

enum class OutputKind { Picture, Clip, PictureSequence };

// NAME.png -> Picture; NAME.mp4 -> Clip; a name with one printf integer
// pattern (%d, %04d) -> PictureSequence. False with a message otherwise.
bool outputKindFor(const std::string& path, OutputKind* kind, std::string* error);

// "dir/name.ext" -> "dir/name.tmp.ext": the extension stays last so tools
// that look at it still see what the file is.
std::string temporaryPathFor(const std::string& path);

// The folder must exist and be writable, and the path must not be a folder.
bool checkOutputWritable(const std::string& path, std::string* error);

// Renames `temporary` to `path`; removes `temporary` when that fails.
bool commitOutput(const std::string& temporary, const std::string& path, std::string* error);
void removeFile(const std::string& path);

// The file name of frame `number` of a sequence pattern checked by outputKindFor.
std::string sequenceFramePath(const std::string& pattern, long number);
