/*
 * Lays out a grid of renders on an opaque dark grey sheet: contactSheetSize fixes the sheet's size
 * from the cell size and label lines, then makeContactSheet draws each cell's label lines and
 * composites its render below them over a checkerboard.
 */
#include "tools/vyr-render/contact_sheet.h"

#include "tools/vyr-render/bitmap_font.h"

// With a gap before, between and after cells: two columns 100 wide give 2*100 + 3*6 = 218.
void contactSheetSize(int columns, int rows, int cellWidth, int cellHeight, int labelLines,
                      int* width, int* height) {
  *width = columns * cellWidth + (columns + 1) * kContactGap;
  *height = rows * (cellHeight + labelLines * kContactLineHeight) + (rows + 1) * kContactGap;
}

Picture makeContactSheet(const std::vector<ContactCell>& cells, int columns, int rows) {
  // Every cell is taken to share the first cell's size and label count; cells must be non-empty
  // and hold columns*rows entries.
  const int cellW = cells.front().render.width, cellH = cells.front().render.height;
  const int lines = static_cast<int>(cells.front().labels.size());
  Picture sheet;
  contactSheetSize(columns, rows, cellW, cellH, lines, &sheet.width, &sheet.height);
  sheet.rgba.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
  for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
    sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 40;
    sheet.rgba[i + 3] = 255;
  }
  const uint8_t ink[4] = {235, 235, 235, 255};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const ContactCell& cell = cells[static_cast<size_t>(r * columns + c)];
      const int x0 = kContactGap + c * (cellW + kContactGap);
      const int y0 = kContactGap + r * (cellH + lines * kContactLineHeight + kContactGap);
      for (int l = 0; l < lines; ++l)
        drawText(sheet, x0, y0 + l * kContactLineHeight + 1, cellW,
                 cell.labels[static_cast<size_t>(l)], ink);
      const int top = y0 + lines * kContactLineHeight;
      for (int y = 0; y < cellH; ++y) {
        for (int x = 0; x < cellW; ++x) {
          const uint8_t* s = cell.render.rgba.data() + (static_cast<size_t>(y) * cellW + x) * 4;
          uint8_t* d =
              sheet.rgba.data() + (static_cast<size_t>(top + y) * sheet.width + x0 + x) * 4;
          // Alternating 8-pixel squares; the blend rounds with +127, so s=255, a=128 over 200
          // gives (32640+25400+127)/255 = 228.
          const unsigned check = ((x / 8 + y / 8) % 2) ? 200 : 150;
          const unsigned a = s[3];
          for (int k = 0; k < 3; ++k)
            d[k] = static_cast<uint8_t>((s[k] * a + check * (255 - a) + 127) / 255);
          d[3] = 255;
        }
      }
    }
  }
  return sheet;
}
