// The three vyr-nn commands; each returns the process exit code.
#pragma once

#include <string>
#include <vector>

int infoCommand(const std::vector<std::string>& args);
int runCommand(const std::vector<std::string>& args);
int benchCommand(const std::vector<std::string>& args);

// Prints "vyr-nn: <message>" and the hint to stderr; returns the usage exit code 2.
int usageError(const std::string& message, const std::string& hint);
