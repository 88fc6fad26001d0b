#pragma once
// The command line as plain data, before anything is loaded.
#include <string>
#include <vector>

#include "tools/file_output/output_file.h"

// NAME=VALUE as typed; resolved against the plugin's parameter table later.
struct ParamAssignment {
  std::string name;
  std::string value;
};

// NAME=v1,v2,... as typed.
struct ParamSweep {
  std::string name;
  std::vector<std::string> values;
};

struct RenderOptions {
  std::string input;
  std::string output;
  std::string plugin;  // empty: the plugin beside the executable
  std::vector<ParamAssignment> assignments;
  std::vector<ParamSweep> sweeps;  // at most two
  bool listParams = false;
  bool fast = false;
  bool live = false;  // the live frame flow even where frame-exact frames are offered
  bool quiet = false;
  bool help = false;
  bool dropAudio = false;                   // --no-audio
  Overwrite overwrite = Overwrite::Refuse;  // -n (default) or -y
  std::vector<std::string> overwriteGiven;  // to refuse "-y -n"
  double settleSeconds = 1.5;
  double bpm = 120.0;
};

// Fills `options` from argv. False with a message saying what was wrong and
// how to write it instead.
bool parseArguments(int argc, char** argv, RenderOptions& options, std::string* error);

extern const char* const kUsageText;
