#include "tools/vyr-render/render_options.h"

#include <cmath>
#include <cstdlib>

const char* const kUsageText =
    "usage: vyr-render INPUT -o OUTPUT [options]\n"
    "       vyr-render --list-params [--plugin FILE]\n"
    "\n"
    "Renders a picture or a clip through an FFGL 2.x effect plugin on a headless\n"
    "GL context.\n"
    "\n"
    "INPUT   a picture (PNG, JPEG, BMP, ...) or a clip (anything ffmpeg reads)\n"
    "OUTPUT  chosen by its name:\n"
    "          NAME.png             one picture (or one contact sheet with --sweep)\n"
    "          NAME.mp4             an H.264 clip at the input's frame rate\n"
    "          NAME_%04d.png        a PNG sequence: any name with a printf\n"
    "                               integer pattern (%d, %05d, ...), numbered from 1\n"
    "        A picture renders to .png only; a clip to .mp4 or a PNG sequence.\n"
    "        PNG keeps straight alpha; in MP4 transparent parts show black, and an odd\n"
    "        width or height gains one black column or row.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE      where to write (see OUTPUT)\n"
    "  --plugin FILE          the plugin to run (default: ../plugins/VyrFXThreshold.so\n"
    "                         beside this program)\n"
    "  --set NAME=VALUE       set a parameter by the name the plugin reports; may repeat.\n"
    "                         VALUE: a number in the parameter's range (0..1 for most),\n"
    "                         an option name (any case) or index for options,\n"
    "                         on/off for booleans and events\n"
    "  --sweep NAME=V1,V2,..  render a picture once per value and write one contact\n"
    "                         sheet (.png); give twice for a grid (columns, rows)\n"
    "  --list-params          print the plugin's identity and parameter table\n"
    "  --settle SECONDS       a picture is rendered as frames at 30 fps for this long,\n"
    "                         in real time, so the analysis and easing settle; the last\n"
    "                         frame is written (default 1.5)\n"
    "  --fast                 render clips as fast as possible instead of at their\n"
    "                         frame rate (pictures still settle in real time)\n"
    "  --bpm N                tempo sent to the plugin (default 120)\n"
    "  --quiet                no progress line and no summary\n"
    "  -h, --help             this text\n"
    "\n"
    "exit status: 0 done; 1 a file could not be read, loaded or written, or rendering\n"
    "failed; 2 the command line is wrong (unknown option, parameter or value).\n"
    "Output is written to a temporary file beside OUTPUT and renamed at the end; a\n"
    "failed run leaves no output behind.\n";

namespace {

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
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(*value);
}

}  // namespace

bool parseArguments(int argc, char** argv, RenderOptions& options, std::string* error) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Options that take a value accept "--opt value" and "--opt=value".
    std::string key = arg, inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        key = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
        hasInline = true;
      }
    }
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
    std::string value;
    if (key == "-h" || key == "--help") {
      options.help = true;
    } else if (key == "--list-params") {
      options.listParams = true;
    } else if (key == "--fast") {
      options.fast = true;
    } else if (key == "--quiet" || key == "-q") {
      options.quiet = true;
    } else if (key == "-o" || key == "--output") {
      if (!takeValue(&options.output)) return false;
    } else if (key == "--plugin") {
      if (!takeValue(&options.plugin)) return false;
    } else if (key == "--set") {
      ParamAssignment a;
      if (!takeValue(&value) || !splitNameValue(value, "--set", &a.name, &a.value, error))
        return false;
      options.assignments.push_back(a);
    } else if (key == "--sweep") {
      ParamSweep s;
      std::string list;
      if (!takeValue(&value) || !splitNameValue(value, "--sweep", &s.name, &list, error))
        return false;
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
      if (options.sweeps.size() > 2) {
        *error = "--sweep may be given at most twice (columns and rows of one grid)";
        return false;
      }
    } else if (key == "--settle") {
      double seconds = 0;
      if (!takeValue(&value)) return false;
      if (!parseNumber(value, &seconds) || seconds < 0 || seconds > 600) {
        *error =
            "--settle expects seconds between 0 and 600, e.g. --settle 1.5; got '" + value + "'";
        return false;
      }
      options.settleSeconds = seconds;
    } else if (key == "--bpm") {
      double bpm = 0;
      if (!takeValue(&value)) return false;
      if (!parseNumber(value, &bpm) || bpm <= 0 || bpm > 999) {
        *error = "--bpm expects beats per minute above 0 and up to 999, e.g. --bpm 128; got '" +
                 value + "'";
        return false;
      }
      options.bpm = bpm;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "'; see vyr-render --help";
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (options.help) return true;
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
  if (options.output.empty()) {
    *error = "no OUTPUT given; write vyr-render " + options.input + " -o OUTPUT.png (or .mp4)";
    return false;
  }
  return true;
}
