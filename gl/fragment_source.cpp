#include "gl/fragment_source.h"

#include "gl/fx_library.h"

std::string makeFragmentSource(const char* text) {
  std::string source = "#version 410 core\n";
  source += kFxLibrary;
  source += text;
  return source;
}
