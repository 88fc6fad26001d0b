#include "frei0r/ffmpeg_version_text.h"

#include <string_view>

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits at `at`, at most three (a release's parts are small), moved past.
bool readNumber(std::string_view text, size_t* at, unsigned* value) {
  size_t i = *at;
  unsigned v = 0;
  while (i < text.size() && isDigit(text[i]) && i - *at < 3) v = v * 10 + unsigned(text[i++] - '0');
  if (i == *at || (i < text.size() && isDigit(text[i]))) return false;
  *at = i;
  *value = v;
  return true;
}

}  // namespace

unsigned ffmpegReleaseInText(const char* bytes, size_t size) {
  const std::string_view mark = "%s version ";
  const std::string_view all(bytes, size);
  const size_t found = all.find(mark);
  if (found == std::string_view::npos) return 0;
  // The text ends at its terminating zero.
  const std::string_view rest = all.substr(found + mark.size());
  const std::string_view text = rest.substr(0, rest.find('\0'));
  size_t at = !text.empty() && text[0] == 'n' ? 1 : 0;
  unsigned major = 0, minor = 0;
  if (!readNumber(text, &at, &major) || at >= text.size() || text[at] != '.') return 0;
  ++at;
  if (!readNumber(text, &at, &minor) || major == 0) return 0;
  return ffmpegRelease(major, minor);
}
