#pragma once
// Parameters addressed by the names the plugin reports, with values in the
// units a host shows: numbers in the reported range, option names or indices,
// on/off. Resolution needs only the parameter table, not an instance.
#include <string>
#include <vector>

#include "host/ffgl_host.h"

// One value ready to send with code 8.
struct ResolvedParam {
  uint32_t index = 0;
  float value = 0.0f;
  std::string name;     // as the plugin reports it
  std::string display;  // as typed, for labels
};

// Exact name first, then ignoring case. Null with a message listing the valid
// names when there is no such parameter.
const HostParam* findParam(const std::vector<HostParam>& params, const std::string& name,
                           std::string* error);

// Turns one typed value into the float the plugin expects. False with a
// message naming the allowed values or range.
bool resolveParamValue(const HostParam& param, const std::string& text, float* value,
                       std::string* error);

bool resolveAssignment(const std::vector<HostParam>& params, const std::string& name,
                       const std::string& text, ResolvedParam* resolved, std::string* error);

// "standard", "option", "boolean", ... for listings and messages.
std::string paramTypeName(uint32_t type);
