#pragma once
// What kind of output a path asks for, and where its files go.
#include <string>
#include <vector>

enum class OutputKind { Picture, Clip, PictureSequence };

// NAME.mp4 -> Clip; NAME.png -> Picture, or PictureSequence when it holds
// one printf integer pattern (%d, %04d; "%%" is a plain '%'). A clip's or a
// picture's name is used as typed, '%' included. False with a message otherwise.
bool outputKindFor(const std::string& path, OutputKind* kind, std::string* error);

// The folder must exist and be writable, and the path must not be a folder.
bool checkOutputWritable(const std::string& path, std::string* error);

// The file name of frame `number` of a sequence pattern checked by outputKindFor.
std::string sequenceFramePath(const std::string& pattern, long number);

struct SequenceFrame {
  long number;
  std::string path;
};
// The files in the pattern's folder that are frames of it (numbered from 1,
// with the pattern's padding), by number: what an earlier run of the same
// pattern wrote.
std::vector<SequenceFrame> sequenceFramesIn(const std::string& pattern);
