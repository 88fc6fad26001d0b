/*
 * Turns the command line into a RenderOptions without loading anything, and holds the help text.
 * parseArguments walks argv once: words that do not start with '-', and everything after "--", are
 * collected as positionals; each option sets a switch, stores a value that may be given only once,
 * or appends to the list of assignments or sweeps. After the walk it checks how the parts fit
 * together (one -y or -n, exactly one INPUT and an OUTPUT), except in help and --list-params mode.
 * Every failure returns false with a message saying what was wrong and how to write it instead.
 */
#include "tools/vyr-render/render_options.h"

#include <cmath>
#include <cstdlib>

// VYR_FFGL_LIBDIR is joined into the text by string-literal concatenation, so it must expand to a
// string literal.
const char* const kUsageText =
    "usage: vyr-render INPUT -o OUTPUT [options]\n"
    "       vyr-render --list-params [--plugin FILE]\n"
    "\n"
    "Renders a picture or a clip through an FFGL 2.x effect plugin on a headless\n"
    "GL context.\n"
    "\n"
    "Renders with this project's plugin are frame-exact: every frame of a clip, a\n"
    "sequence or a picture is drawn only once its own analysis (the person mask) is\n"
    "in, from the first frame on, and the effect's clock follows the frames' own\n"
    "times (a clip's frame times; a picture's settle frames at 30 fps), not the wall\n"
    "clock. The same input and settings give the same bytes every time, however fast\n"
    "or loaded the machine, and a render runs as fast as its analysis allows. A live\n"
    "host instead draws each frame with the newest finished mask, a few frames late;\n"
    "--live renders that way. Another vendor's plugin (--plugin FILE) has no\n"
    "frame-exact frames: it is always rendered live, and a note says so.\n"
    "\n"
    "INPUT   a picture or a clip, recognised by its content (ffprobe and the picture\n"
    "        decoder), not its name: a still in any container (PNG, JPEG, WebP, a\n"
    "        one-frame clip) is a picture; an animated picture (GIF) is a clip.\n"
    "        JPEG EXIF orientation and a clip's rotation are applied: what is rendered\n"
    "        is what a viewer shows. Regular files only: standard input ('-'), pipes\n"
    "        and FIFOs are refused at once (a clip is read twice). A '%' in INPUT is\n"
    "        part of its name, never a sequence pattern.\n"
    "OUTPUT  chosen by its name:\n"
    "          NAME.png             one picture (or one contact sheet with --sweep)\n"
    "          NAME.mp4             an H.264 clip\n"
    "          NAME_%04d.png        a PNG sequence: a .png name with one printf\n"
    "                               integer pattern (%d, %05d, ...), numbered from 1;\n"
    "                               %% is a plain '%'\n"
    "        Any other name is used as typed, '%' included (100%.png, take_%02d.mp4).\n"
    "        A picture renders to .png only; a clip to .mp4 or a PNG sequence.\n"
    "        PNG keeps straight alpha; in MP4 transparent parts show black, and an odd\n"
    "        width or height gains one black column or row.\n"
    "        An MP4 keeps the clip's frame times (variable timing too), its pixel shape\n"
    "        (sample aspect ratio) and its first audio track, copied as it is (encoded\n"
    "        as AAC only when MP4 cannot hold the codec); --no-audio leaves it out.\n"
    "        A PNG sequence holds neither sound nor pixel shape (a note says so).\n"
    "\n"
    "options:\n"
    "  -o, --output FILE      where to write (see OUTPUT)\n"
    "  -y, --overwrite        replace OUTPUT files that exist. A replaced file keeps\n"
    "                         its permissions; OUTPUT that is a link is written\n"
    "                         through (the file it leads to is replaced, the link\n"
    "                         stays). A sequence replaces an earlier one of its\n"
    "                         pattern whole: frames beyond the new last one go\n"
    "  -n, --no-overwrite     never replace an existing file (the default): the run\n"
    "                         stops before any work when OUTPUT (for a sequence, any\n"
    "                         frame of its pattern) exists\n"
    "  --plugin FILE          the plugin to run (default: ../plugins/VyrFXThreshold.so\n"
    "                         beside this program, else the packaged one in\n"
    "                         ../" VYR_FFGL_LIBDIR
    "/)\n"
    "  --set NAME=VALUE       set a parameter by the name the plugin reports; may repeat.\n"
    "                         VALUE: a number in the parameter's range (0..1 for most),\n"
    "                         an option name (any case) or index for options,\n"
    "                         on/off for booleans and events\n"
    "  --sweep NAME=V1,V2,..  render a picture once per value and write one contact\n"
    "                         sheet (.png); give twice for a grid (columns, rows)\n"
    "  --list-params          print the plugin's identity and parameter table\n"
    "  --settle SECONDS       a picture is rendered as frames at 30 fps for this long\n"
    "                         (in real time when live), so the analysis and easing\n"
    "                         settle; the last frame is written (default 1.5)\n"
    "  --live                 render as a live host shows it: frames are fed at their\n"
    "                         own pace on the plugin's real-time clock, and each is\n"
    "                         drawn with the newest finished mask, a few frames late,\n"
    "                         never waiting; the result depends on the machine's\n"
    "                         speed and load\n"
    "  --fast                 live renders: feed clips as fast as possible instead of\n"
    "                         at their own pace (pictures still settle in real time).\n"
    "                         Frame-exact renders never wait for the clock anyway\n"
    "  --no-audio             leave the clip's audio out of the MP4\n"
    "  --bpm N                tempo sent to the plugin (default 120)\n"
    "  --quiet                no progress line, notes or summary\n"
    "  -h, --help             this text\n"
    "  --                     ends the options: a file name after it may start with '-'\n"
    "Switches (--live, --fast, --quiet, -y, ...) take no value; options with a value may be\n"
    "given once (--set and --sweep may repeat).\n"
    "\n"
    "Limits, checked before any work (a picture's size is read from its header before\n"
    "it is decoded): a frame must fit the GL's largest texture; a picture, clip or\n"
    "sweep may use at most half of the memory the machine has available; a contact\n"
    "sheet at most 16384 pixels on a side.\n"
    "\n"
    "exit status: 0 done; 1 a file could not be read, loaded or written, or rendering\n"
    "failed or was interrupted (Ctrl-C, SIGTERM, SIGHUP; a file-size limit is a failed\n"
    "write); 2 the command line is wrong\n"
    "(unknown option, parameter or value).\n"
    "Writing is all or nothing: a picture or clip is written to a temporary file of\n"
    "this run's own beside OUTPUT and renamed at the end; a sequence is written into a\n"
    "private folder and its files moved in at the end. A failed or interrupted run\n"
    "leaves what was there before untouched. OUTPUT may not be the INPUT file.\n";

namespace {

// Splits at the first '=', so the value may itself hold '=': "BG Color=Blue" gives "BG Color" and
// "Blue", and "a=b=c" gives "a" and "b=c". An empty value is accepted; an empty name or a missing
// '=' is refused.
bool splitNameValue(const std::string& text, const char* option, std::string* name,
                    std::string* value, std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = std::string(option) + " expects NAME=VALUE, e.g. " + option +
             " Threshold=0.4 (quote names with spaces: " + option + " \"BG Color=Blue\"); got '" +
             text + "'";
    return false;
  }
  *name = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

bool parseNumber(const std::string& text, double* value) {
  // Needed because strtod on an empty string consumes nothing, and `end` would then point at the
  // terminator, which would look like a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1.5x" is refused; "inf" and "nan" parse but fail
  // isfinite. strtod skips leading whitespace, so " 2" is accepted.
  return end && *end == '\0' && std::isfinite(*value);
}

}  // namespace

bool parseArguments(int argc, char** argv, RenderOptions& options, std::string* error) {
  std::vector<std::string> positional;
  std::vector<std::string> seen;  // single-valued options given so far
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument count as positionals, not options.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Options that take a value accept "--opt value" and "--opt=value".
    std::string key = arg, inlineValue;
    bool hasInline = false;
    // Only long options split at '='; "-o=x" keeps "-o=x" as its key and is reported as unknown.
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        key = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
    // A value taken from the next word is used even if it starts with '-': "-o -x.png" writes to
    // "-x.png".
    auto takeValue = [&](std::string* out) {
      if (hasInline) {
        *out = inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        *error = key + " needs a value; see vyr-render --help";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    // A switch is on by being there: "--fast=no" would otherwise read as on.
    auto isSwitch = [&](bool* flag) {
      if (hasInline) {
        *error = key + " takes no value (it is on when given); got '" + arg + "'";
        return false;
      }
      *flag = true;
      return true;
    };
    // Given twice, only one value could win; say so instead of picking one.
    auto once = [&](const char* name) {
      for (const std::string& s : seen) {
        if (s == name) {
          *error = std::string(name) + " is given more than once; give it once";
          return false;
        }
      }
      seen.push_back(name);
      return true;
    };
    std::string value;
    // Receives -y and -n, whose effect is on `overwrite` rather than on a flag of their own.
    bool flag = false;
    if (key == "-h" || key == "--help") {
      if (!isSwitch(&options.help)) return false;
    } else if (key == "--list-params") {
      if (!isSwitch(&options.listParams)) return false;
    } else if (key == "--fast") {
      if (!isSwitch(&options.fast)) return false;
    } else if (key == "--live") {
      if (!isSwitch(&options.live)) return false;
    } else if (key == "--quiet" || key == "-q") {
      if (!isSwitch(&options.quiet)) return false;
    } else if (key == "--no-audio") {
      if (!isSwitch(&options.dropAudio)) return false;
    } else if (key == "-y" || key == "--overwrite") {
      if (!isSwitch(&flag)) return false;
      options.overwrite = Overwrite::Replace;
      options.overwriteGiven.push_back(key);
    } else if (key == "-n" || key == "--no-overwrite") {
      if (!isSwitch(&flag)) return false;
      options.overwrite = Overwrite::Refuse;
      options.overwriteGiven.push_back(key);
    } else if (key == "-o" || key == "--output") {
      if (!once("-o/--output") || !takeValue(&options.output)) return false;
    } else if (key == "--plugin") {
      if (!once("--plugin") || !takeValue(&options.plugin)) return false;
    } else if (key == "--set") {
      // May repeat; assignments keep the order they were typed in.
      ParamAssignment a;
      if (!takeValue(&value) || !splitNameValue(value, "--set", &a.name, &a.value, error))
        return false;
      options.assignments.push_back(a);
    } else if (key == "--sweep") {
      ParamSweep s;
      std::string list;
      if (!takeValue(&value) || !splitNameValue(value, "--sweep", &s.name, &list, error))
        return false;
      // Splits on every comma; once no comma is left, substr takes the rest. "1,2" gives "1" and
      // "2"; "1,,2" or "1," leave an empty value and are refused below.
      size_t start = 0;
      for (;;) {
        const size_t comma = list.find(',', start);
        s.values.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      for (const std::string& v : s.values) {
        if (v.empty()) {
          *error = "--sweep " + value + " has an empty value; write --sweep NAME=V1,V2,...";
          return false;
        }
      }
      options.sweeps.push_back(s);
      // Checked after the push, so the third --sweep is the one refused.
      if (options.sweeps.size() > 2) {
        *error = "--sweep may be given at most twice (columns and rows of one grid)";
        return false;
      }
    } else if (key == "--settle") {
      double seconds = 0;
      if (!once("--settle") || !takeValue(&value)) return false;
      // Both ends are allowed: 0 still renders one frame, since settleFrames never gives fewer.
      if (!parseNumber(value, &seconds) || seconds < 0 || seconds > 600) {
        *error =
            "--settle expects seconds between 0 and 600, e.g. --settle 1.5; got '" + value + "'";
        return false;
      }
      options.settleSeconds = seconds;
    } else if (key == "--bpm") {
      double bpm = 0;
      if (!once("--bpm") || !takeValue(&value)) return false;
      // Must be above 0 and at most 999.
      if (!parseNumber(value, &bpm) || bpm <= 0 || bpm > 999) {
        *error = "--bpm expects beats per minute above 0 and up to 999, e.g. --bpm 128; got '" +
                 value + "'";
        return false;
      }
      options.bpm = bpm;
    } else {
      *error = "unknown option '" + arg + "'; see vyr-render --help (a file whose name starts " +
               "with '-' goes after --)";
      return false;
    }
  }
  // Checked after the loop so that an -n given after a -y is still caught.
  if (options.overwriteGiven.size() > 1) {
    *error = "give one of -y and -n, once";
    return false;
  }
  // Help wins over everything else given, so no positional or output check applies.
  if (options.help) return true;
  // Lists parameters without INPUT or OUTPUT; giving an INPUT is an error.
  if (options.listParams) {
    if (!positional.empty()) {
      *error = "--list-params takes no INPUT; write vyr-render --list-params [--plugin FILE]";
      return false;
    }
    return true;
  }
  if (positional.empty()) {
    *error = "no INPUT given; write vyr-render INPUT -o OUTPUT (see --help)";
    return false;
  }
  if (positional.size() > 1) {
    *error = "more than one INPUT given ('" + positional[0] + "', '" + positional[1] +
             "'); write vyr-render INPUT -o OUTPUT";
    return false;
  }
  options.input = positional[0];
  // Only reached in render mode, the only mode that needs an OUTPUT.
  if (options.output.empty()) {
    *error = "no OUTPUT given; write vyr-render " + options.input + " -o OUTPUT.png (or .mp4)";
    return false;
  }
  return true;
}
