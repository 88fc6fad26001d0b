#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fx/effect_source.h"
#include "gl/fragment_source.h"
#include "gl/fx_library.h"

namespace {

TEST(EffectSource, PiecesJoinInOrderWithNothingBetween) {
  EXPECT_EQ(std::strlen(fx::kPassEffectMain), 136u);
  for (const char* text : {kFxLibrary, fx::kEffectPrelude, fx::kPassEffectMain})
    EXPECT_EQ(text[0], '\n');

  const char* body = "\nvec4 effect(vec2 uv) { return vec4(uv, 0.0, 1.0); }\n";
  EXPECT_EQ(fx::makeEffectSource(body), std::string("#version 410 core\n") + kFxLibrary +
                                            fx::kEffectPrelude + body + fx::kPassEffectMain);
  EXPECT_EQ(makeFragmentSource("\nvoid main() {}\n"),
            std::string("#version 410 core\n") + kFxLibrary + "\nvoid main() {}\n");
}

}  // namespace
