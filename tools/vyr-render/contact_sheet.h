#pragma once
// A grid of labelled renders: columns are the first swept parameter's values,
// rows the second's. Each cell is the render shrunk to at most
// kContactCellMaxWidth wide, under a label band with one line per swept
// parameter.
#include <string>
#include <vector>

#include "tools/vyr-render/picture.h"

constexpr int kContactCellMaxWidth = 480;
constexpr int kContactGap = 6;
constexpr int kContactLineHeight = 10;

struct ContactCell {
  Picture render;                   // straight alpha, top row first
  std::vector<std::string> labels;  // one line per swept parameter
};

// Size of the sheet for `columns` x `rows` cells of `cellWidth` x `cellHeight`
// (already shrunk) with `labelLines` lines each.
void contactSheetSize(int columns, int rows, int cellWidth, int cellHeight, int labelLines,
                      int* width, int* height);

// Cells in row-major order. Transparent parts of a render show a
// checkerboard, so "transparent" reads as such on the sheet.
Picture makeContactSheet(const std::vector<ContactCell>& cells, int columns, int rows);
