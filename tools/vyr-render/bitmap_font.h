#pragma once
// A 5x7 pixel font for contact-sheet labels: digits, capitals (lower case is
// drawn as capitals) and the punctuation that parameter values use.
#include <string>

#include "tools/vyr-render/picture.h"

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

// Draws `text` with its top-left corner at (x, y) in a straight, top-first
// picture; pixels outside the picture or beyond `maxWidth` are skipped.
void drawText(Picture& picture, int x, int y, int maxWidth, const std::string& text,
              const uint8_t rgba[4]);
