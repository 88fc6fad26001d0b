// The parameter half of FxPlugin: the table the host sees, clamping, and the
// display texts.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/person_mode.h"
#include "shell/fx_plugin.h"

namespace {

// Mix defaults to fully on, and its display string maps the stored 0..1 value to 0..100 with a
// percent sign, so 0.25 reads "25 %".
const ParamSpec kMixParam = {"Mix", ParamKind::Standard, 1.0f, "Mix", nullptr, "0|100|%.0f %%"};
// Person's element names come from kPersonModeOptions, split at each bar, and its default 0 picks
// the first element.
const ParamSpec kPersonParam = {"Person", ParamKind::Option,  0.0f,
                                "Person", kPersonModeOptions, nullptr};
const ParamSpec kEdgeSoftParam = {"Edge Soft", ParamKind::Standard, 0.25f, "Person",
                                  nullptr,     "0|100|%.0f %%"};

// Empty pieces count: n separators give n + 1 elements.
std::vector<std::string> splitOptions(const char* options) {
  std::vector<std::string> names;
  std::string piece;
  // A null option string counts as empty and still yields one element with an empty name, and
  // "a||b" gives "a", "", "b".
  for (const char* c = options ? options : ""; *c; ++c) {
    if (*c == '|') {
      names.push_back(piece);
      piece.clear();
    } else {
      piece += *c;
    }
  }
  names.push_back(piece);
  return names;
}

}  // namespace

// Builds the host table in a fixed order. The effect's own parameters come first, then Mix, then
// Person and Edge Soft only when the effect sets kUsesSubject. The indices of shell parameters
// that are left out stay -1.
void FxPlugin::initParams() {
  setMinInputs(1);
  setMaxInputs(1);

  effectParamCount = kCurrentEffect.paramCount;
  paramSpecs.assign(kCurrentEffect.paramTable, kCurrentEffect.paramTable + effectParamCount);
  paramSpecs.push_back(kMixParam);
  mixIndex = static_cast<int>(paramSpecs.size()) - 1;
  if (kCurrentEffect.flags & kUsesSubject) {
    paramSpecs.push_back(kPersonParam);
    personIndex = static_cast<int>(paramSpecs.size()) - 1;
    paramSpecs.push_back(kEdgeSoftParam);
    edgeSoftIndex = static_cast<int>(paramSpecs.size()) - 1;
  }
  // Values and texts are sized to match paramSpecs, so one index addresses all three.
  paramValues.assign(paramSpecs.size(), 0.0f);
  paramTexts.assign(paramSpecs.size(), std::string());

  for (size_t i = 0; i < paramSpecs.size(); ++i) {
    const ParamSpec& param = paramSpecs[i];
    paramValues[i] = param.defaultValue;
    int index = 0;
    switch (param.kind) {
      case ParamKind::Boolean:
        index = setParamInfo(param.name, kFFTypeBoolean, param.defaultValue > 0.5f ? 1.0f : 0.0f);
        break;
      case ParamKind::Event:
        index = setParamInfo(param.name, kFFTypeEvent, 0.0f);
        break;
      case ParamKind::Option: {
        index = setParamInfo(param.name, kFFTypeOption, param.defaultValue);
        std::vector<std::string> names = splitOptions(param.options);
        std::vector<float> values(names.size());
        // Element values are the positions 0, 1, 2, and so on, which is the range setParamValue
        // clamps option values to.
        for (size_t j = 0; j < values.size(); ++j) values[j] = static_cast<float>(j);
        setParamElements(index, std::move(names), std::move(values));
        break;
      }
      case ParamKind::Standard:
      default:
        index = setParamInfo(param.name, kFFTypeStandard, param.defaultValue);
        break;
    }
    // A null or empty group leaves the parameter ungrouped.
    if (param.group && param.group[0]) setParamGroup(index, param.group);
  }
}

FFResult FxPlugin::setParamValue(uint32_t index, float value) {
  // An index out of range or a NaN or infinite value fails and leaves the stored value as it was.
  if (index >= paramValues.size() || !std::isfinite(value)) return kFFFail;
  float upper = 1.0f;
  // An option with n elements takes 0..n-1, so three elements give an upper bound of 2, and one
  // element or none give 0. Every other kind is held to 0..1.
  if (paramSpecs[index].kind == ParamKind::Option) {
    const int elements = static_cast<int>(paramInfo(index)->elementNames.size());
    upper = static_cast<float>(elements > 1 ? elements - 1 : 0);
  }
  // Option values are clamped to their element range but not rounded.
  paramValues[index] = value < 0.0f ? 0.0f : std::fmin(value, upper);
  return kFFSuccess;
}

float FxPlugin::getParamValue(uint32_t index) {
  return index < paramValues.size() ? paramValues[index] : 0.0f;
}

// Text parameters are not supported: setting one fails and reading one gives an empty string.
FFResult FxPlugin::setParamText(uint32_t, const char*) {
  return kFFFail;
}

const char* FxPlugin::getParamText(uint32_t) {
  return "";
}

// Writes into the single displayText buffer, so the next call overwrites the returned text. An
// index out of range gives an empty string.
const char* FxPlugin::getParamDisplay(uint32_t index) {
  displayText[0] = '\0';
  if (index >= paramValues.size()) return displayText;
  const ParamSpec& param = paramSpecs[index];
  const float value = paramValues[index];
  // Non-standard kinds, and standard ones with no display string, print the raw value with two
  // decimals.
  if (param.kind != ParamKind::Standard || !param.display) {
    std::snprintf(displayText, sizeof displayText, "%.2f", value);
    return displayText;
  }

  char format[48] = "%.2f";
  float lo = 0.0f, hi = 1.0f;
  // The display string reads "lo|hi|format". The range is parsed by sscanf and the format is
  // whatever follows the second bar, cut to 47 characters. If either part is missing, "%.2f"
  // stays.
  const int read = std::sscanf(param.display, "%f|%f|", &lo, &hi);
  const char* firstBar = std::strchr(param.display, '|');
  const char* secondBar = firstBar ? std::strchr(firstBar + 1, '|') : nullptr;
  if (read == 2 && secondBar) {
    std::strncpy(format, secondBar + 1, sizeof format - 1);
    format[sizeof format - 1] = '\0';
  }
  const float shown = (hi - lo) * value + lo;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format comes from the spec table rather than a literal, hence the silenced warning. It is
  // given exactly one double.
  std::snprintf(displayText, sizeof displayText, format, static_cast<double>(shown));
#pragma GCC diagnostic pop
  return displayText;
}
