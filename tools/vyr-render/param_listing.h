#pragma once
// The --list-params report: identity, then one row per parameter.
#include <cstdio>
#include <string>
#include <vector>

#include "host/plugin_session.h"

// `displays` holds the display text of each default (empty when no instance
// could be made to ask).
void printParamTable(std::FILE* out, const PluginSession& session,
                     const std::vector<std::string>& displays);
