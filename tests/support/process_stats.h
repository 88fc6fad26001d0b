#pragma once
// What the reliability checks read about their own process from /proc.
#include <cstddef>

// Resident set size in bytes; 0 when /proc cannot be read.
size_t residentBytes();

// Threads alive in this process, Mesa's own included.
int threadCount();
