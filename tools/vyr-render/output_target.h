#pragma once
// What kind of output a path asks for, and where its files go.
#include <string>
#include <vector>

enum class OutputKind { Picture, Clip, PictureSequence };

// NAME.png -> Picture; NAME.mp4 -> Clip; a name with one printf integer
// pattern (%d, %04d) -> PictureSequence. False with a message otherwise.
bool outputKindFor(const std::string& path, OutputKind* kind, std::string* error);

// The folder must exist and be writable, and the path must not be a folder.
bool checkOutputWritable(const std::string& path, std::string* error);

// The file name of frame `number` of a sequence pattern checked by outputKindFor.
std::string sequenceFramePath(const std::string& pattern, long number);
