#include "frei0r/frei0r_params.h"

#include "frei0r/frei0r_api.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "analysis/pin_module.h"
#include "core/log_relay.h"
#include "shell/fx_plugin.h"

namespace {

std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> names(1);
  for (const char* c = options ? options : ""; *c; ++c) {
    if (*c == '|')
      names.emplace_back();
    else
      names.back() += *c;
  }
  return names;
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

Frei0rParam describe(const ParamSpec& source) {
  Frei0rParam param;
  param.name = source.name;
  const std::string group = source.group && source.group[0] ? std::string(source.group) + ": " : "";
  switch (source.kind) {
    case ParamKind::Option: {
      std::vector<std::string> names = splitOptions(source.options);
      if (names.size() == 2) {
        param.type = F0R_PARAM_BOOL;
        param.explanation = group + "off " + names[0] + ", on " + names[1];
      } else {
        param.type = F0R_PARAM_STRING;
        param.explanation = group + joinNames(names) + " (or the index, 0 to " +
                            std::to_string(names.size() - 1) + ")";
        param.optionNames = std::move(names);
      }
      break;
    }
    case ParamKind::Boolean:
    case ParamKind::Event:
      param.type = F0R_PARAM_BOOL;
      param.explanation = group + "off or on";
      break;
    case ParamKind::Standard:
    default:
      param.type = F0R_PARAM_DOUBLE;
      param.explanation = group + "0 to 1";
      break;
  }
  return param;
}

bool sameName(const char* text, size_t length, const std::string& name) {
  if (length != name.size()) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// An element name in any case, or a number whose nearest whole value is an
// element's index; -1 when the text is neither.
int optionIndex(const char* text, const std::vector<std::string>& names) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  size_t length = std::strlen(text);
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
  for (size_t i = 0; i < names.size(); ++i)
    if (sameName(text, length, names[i])) return static_cast<int>(i);
  if (length == 0) return -1;
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  if (end != text + length || !std::isfinite(number)) return -1;
  const double nearest = std::round(number);
  if (nearest < 0.0 || nearest > static_cast<double>(names.size() - 1)) return -1;
  return static_cast<int>(nearest);
}

// Hosts set every parameter again before each frame (melt does): a refused
// value is said the first time only, for the process, whichever instance
// gets it. melt also unloads and reloads the module between its uses of one
// filter, which would forget what was said: the first refusal keeps the
// module loaded.
bool firstRefusal(int index, const std::string& value) {
  static std::mutex lock;
  static std::set<std::pair<int, std::string>> said;
  const std::lock_guard<std::mutex> hold(lock);
  if (!said.emplace(index, value).second) return false;
  pinModule();
  return true;
}

}  // namespace

const std::vector<Frei0rParam>& frei0rParams() {
  static const std::vector<Frei0rParam> params = [] {
    // A plugin without GL only answers questions about its table.
    const FxPlugin query;
    std::vector<Frei0rParam> list;
    for (const ParamSpec& source : query.paramSpecs) list.push_back(describe(source));
    return list;
  }();
  return params;
}

bool setFrei0rParam(FxPlugin& plugin, int index, const void* value) {
  const std::vector<Frei0rParam>& params = frei0rParams();
  if (index < 0 || index >= static_cast<int>(params.size()) || !value) return false;
  const Frei0rParam& param = params[index];
  const uint32_t slot = static_cast<uint32_t>(index);

  if (param.type == F0R_PARAM_STRING) {
    const char* text = *static_cast<const char* const*>(value);
    const int option = text ? optionIndex(text, param.optionNames) : -1;
    if (option < 0) {
      const std::string shown = text ? "\"" + std::string(text) + "\"" : "(null)";
      if (firstRefusal(index, shown))
        logMessage("%s: %s is not one of %s (or an index, 0 to %d)", param.name.c_str(),
                   shown.c_str(), joinNames(param.optionNames).c_str(),
                   static_cast<int>(param.optionNames.size()) - 1);
      return false;
    }
    return plugin.setParamValue(slot, static_cast<float>(option)) == kFFSuccess;
  }

  const double number = *static_cast<const double*>(value);
  if (!std::isfinite(number)) {
    if (firstRefusal(index, std::to_string(number)))
      logMessage("%s: not a number", param.name.c_str());
    return false;
  }
  // frei0r: [0, 0.5[ is off, [0.5, 1] on. Doubles are clamped here, before
  // they narrow to the plugin's float.
  const double stored = param.type == F0R_PARAM_BOOL ? (number >= 0.5 ? 1.0 : 0.0)
                                                     : std::fmin(std::fmax(number, 0.0), 1.0);
  return plugin.setParamValue(slot, static_cast<float>(stored)) == kFFSuccess;
}

void getFrei0rParam(FxPlugin& plugin, int index, void* value) {
  const std::vector<Frei0rParam>& params = frei0rParams();
  if (index < 0 || index >= static_cast<int>(params.size()) || !value) return;
  const Frei0rParam& param = params[index];
  const float stored = plugin.getParamValue(static_cast<uint32_t>(index));
  if (param.type == F0R_PARAM_STRING) {
    const long top = static_cast<long>(param.optionNames.size()) - 1;
    const long option = std::min(std::max(std::lround(stored), 0L), top);
    *static_cast<const char**>(value) = param.optionNames[static_cast<size_t>(option)].c_str();
  } else if (param.type == F0R_PARAM_BOOL) {
    *static_cast<double*>(value) = stored > 0.5f ? 1.0 : 0.0;
  } else {
    *static_cast<double*>(value) = stored;
  }
}
