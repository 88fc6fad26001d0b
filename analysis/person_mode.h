#pragma once
// How the person is separated from the background: the "Person" option. The
// enum is the option's index, so the names below are listed in its order.
#include <cstdint>

enum PersonMode : int32_t {
  kPersonAuto = 0,        // the network, or the input's alpha when it has one
  kPersonAI = 1,          // the network
  kPersonInputAlpha = 2,  // the input's alpha
  kPersonWholeFrame = 3,  // no person: the whole frame alike
};

// The option's elements as the host shows them, separated by '|'.
constexpr char kPersonModeOptions[] = "Auto|AI Person|Input Alpha|Whole Frame";

namespace personmode_detail {
constexpr int countOptions(const char* s) {
  return *s == '\0' ? 1 : (*s == '|') + countOptions(s + 1);
}
}  // namespace personmode_detail
static_assert(personmode_detail::countOptions(kPersonModeOptions) == kPersonWholeFrame + 1,
              "one option name per person mode");
