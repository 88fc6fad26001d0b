/*
 * Prints the --list-params report for an opened plugin session: an identity block, then a table
 * with a header row and one row per parameter. Cells come from paramTypeName and the local default
 * and range helpers, and every column is padded to its widest cell.
 */
#include "tools/vyr-render/param_listing.h"

#include <algorithm>
#include <cmath>

#include "tools/vyr-render/param_values.h"

namespace {

std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// An option's default is shown as the name whose value lies within 1e-6 of it; when no name
// matches, it falls through to the number. Booleans and events read "on" from 0.5 upward.
std::string defaultText(const HostParam& p) {
  if (p.type == kFFTypeOption) {
    for (size_t j = 0; j < p.elementValues.size(); ++j)
      if (std::fabs(p.elementValues[j] - p.defaultValue) < 1e-6f) return p.elementNames[j];
  }
  if (p.type == kFFTypeBoolean || p.type == kFFTypeEvent)
    return p.defaultValue >= 0.5f ? "on" : "off";
  return number(p.defaultValue);
}

std::string rangeText(const HostParam& p) {
  if (p.type == kFFTypeOption)
    return "0.." + std::to_string(p.elementNames.empty() ? 0 : p.elementNames.size() - 1);
  if (p.type == kFFTypeBoolean || p.type == kFFTypeEvent) return "on/off";
  return number(p.rangeMin) + ".." + number(p.rangeMax);
}

}  // namespace

void printParamTable(std::FILE* out, const PluginSession& session,
                     const std::vector<std::string>& displays) {
  std::fprintf(out, "%s  (id %s, FFGL %u.%u effect, version %u.%u)\n", session.name.c_str(),
               session.id.c_str(), session.apiMajor, session.apiMinor, session.versionMajor,
               session.versionMinor);
  if (!session.description.empty()) std::fprintf(out, "%s\n", session.description.c_str());
  std::fprintf(out, "file: %s\n\n", session.plugin.path.c_str());

  struct Row {
    std::string cells[8];
  };
  std::vector<Row> rows;
  rows.push_back({{"#", "name", "type", "default", "range", "group", "display", "options"}});
  for (const HostParam& p : session.params) {
    std::string options;
    for (size_t j = 0; j < p.elementNames.size(); ++j)
      options += (j ? "|" : "") + p.elementNames[j];
    // A parameter whose index is past the end of displays, or whose display text is empty, shows
    // "-".
    const std::string display = p.index < displays.size() ? displays[p.index] : "";
    rows.push_back({{std::to_string(p.index), p.name, paramTypeName(p.type), defaultText(p),
                     rangeText(p), p.group.empty() ? "-" : p.group, display.empty() ? "-" : display,
                     options.empty() ? "-" : options}});
  }
  // Each width is the longest cell in its column, header included. Every column but the last gets
  // its width plus two spaces, so no line ends in trailing blanks.
  size_t widths[8] = {};
  for (const Row& r : rows)
    for (int c = 0; c < 8; ++c) widths[c] = std::max(widths[c], r.cells[c].size());
  for (const Row& r : rows) {
    std::string line;
    for (int c = 0; c < 8; ++c) {
      line += r.cells[c];
      if (c < 7) line += std::string(widths[c] - r.cells[c].size() + 2, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}
