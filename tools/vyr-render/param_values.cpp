/*
 * Turns parameter names and typed values into the index and float a plugin takes, checked against
 * the parameter table alone. resolveAssignment chains findParam and resolveParamValue and fills a
 * ResolvedParam. Each failure leaves a message in error that lists the accepted names, options or
 * range.
 */
#include "tools/vyr-render/param_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string formatNumber(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Accepts only text that strtod consumes entirely and that is finite: "0.5" passes, while "0.5x",
// "" and "inf" fail.
bool parseFloat(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(*value);
}

// Base-10 integers only, consumed entirely: "2" passes, "2.0" fails.
bool parseIndex(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  return end && *end == '\0';
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

}  // namespace

std::string paramTypeName(uint32_t type) {
  switch (type) {
    case kFFTypeStandard:
      return "standard";
    case kFFTypeOption:
      return "option";
    case kFFTypeBoolean:
      return "boolean";
    case kFFTypeEvent:
      return "event";
    case kFFTypeText:
      return "text";
    case kFFTypeFile:
      return "file";
    default:
      return "type " + std::to_string(type);
  }
}

const HostParam* findParam(const std::vector<HostParam>& params, const std::string& name,
                           std::string* error) {
  // An exact match wins over a case-insensitive one; among several matches, the first in table
  // order is returned.
  for (const HostParam& p : params)
    if (p.name == name) return &p;
  const std::string wanted = lowered(name);
  for (const HostParam& p : params)
    if (lowered(p.name) == wanted) return &p;
  std::vector<std::string> names;
  for (const HostParam& p : params) names.push_back("\"" + p.name + "\"");
  *error = "unknown parameter '" + name + "'; the plugin's parameters are: " + joined(names, ", ");
  return nullptr;
}

bool resolveParamValue(const HostParam& param, const std::string& text, float* value,
                       std::string* error) {
  const std::string typed = lowered(text);
  switch (param.type) {
    case kFFTypeOption: {
      // Names are compared ignoring case and tried before indices, so "2" picks an option
      // literally named "2" ahead of index 2.
      for (size_t j = 0; j < param.elementNames.size(); ++j) {
        if (lowered(param.elementNames[j]) == typed) {
          *value = param.elementValues[j];
          return true;
        }
      }
      long index = 0;
      if (parseIndex(text, &index) && index >= 0 &&
          static_cast<size_t>(index) < param.elementNames.size()) {
        *value = param.elementValues[static_cast<size_t>(index)];
        return true;
      }
      *error = "'" + text + "' is not an option of \"" + param.name +
               "\"; allowed: " + joined(param.elementNames, ", ") + " (or an index 0.." +
               std::to_string(param.elementNames.size() - 1) + ")";
      return false;
    }
    case kFFTypeBoolean:
    case kFFTypeEvent: {
      // Case is ignored, so "ON", "Yes" and "1" all give 1.0.
      if (typed == "on" || typed == "true" || typed == "yes" || typed == "1") {
        *value = 1.0f;
        return true;
      }
      if (typed == "off" || typed == "false" || typed == "no" || typed == "0") {
        *value = 0.0f;
        return true;
      }
      *error = "'" + text + "' is not a value of the " + paramTypeName(param.type) + " \"" +
               param.name + "\"; allowed: on, off";
      return false;
    }
    case kFFTypeText:
    case kFFTypeFile:
      *error = "\"" + param.name + "\" is a " + paramTypeName(param.type) +
               " parameter; only standard, option, boolean and event parameters can be set";
      return false;
    // Standard parameters, and any type not listed above, are read as numbers. The range check is
    // inclusive, so rangeMin and rangeMax themselves are accepted.
    default: {
      double number = 0;
      const std::string range = formatNumber(param.rangeMin) + ".." + formatNumber(param.rangeMax);
      if (!parseFloat(text, &number)) {
        *error =
            "'" + text + "' is not a number; \"" + param.name + "\" takes a number in " + range;
        return false;
      }
      if (number < param.rangeMin || number > param.rangeMax) {
        *error =
            "value " + text + " is out of range for \"" + param.name + "\"; allowed range " + range;
        return false;
      }
      *value = static_cast<float>(number);
      return true;
    }
  }
}

bool resolveAssignment(const std::vector<HostParam>& params, const std::string& name,
                       const std::string& text, ResolvedParam* resolved, std::string* error) {
  const HostParam* param = findParam(params, name, error);
  // On failure, resolved keeps its old fields; findParam or resolveParamValue has already written
  // the message.
  if (!param || !resolveParamValue(*param, text, &resolved->value, error)) return false;
  resolved->index = param->index;
  resolved->name = param->name;
  resolved->display = text;
  // Labels read better with the option's own name than with an index.
  for (size_t j = 0; j < param->elementValues.size(); ++j)
    if (param->elementValues[j] == resolved->value) resolved->display = param->elementNames[j];
  return true;
}
