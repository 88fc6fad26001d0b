// SHA-256 of a byte range, as lowercase hex; used to pin the model tables.
#pragma once

#include <cstddef>
#include <string>

std::string sha256Hex(const void* data, size_t size);
