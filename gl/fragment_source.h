#pragma once
#include <string>

// "#version 410 core\n", kFxLibrary, then `text`: the fragment source of every
// program but the effect's own.
std::string makeFragmentSource(const char* text);
