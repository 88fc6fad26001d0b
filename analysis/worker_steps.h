#pragma once
// The worker's steps around the segmentation run: the picture as network
// input, steadying the new mask against the last one, and the byte mask that
// goes back to the GL thread.

#include <cstdint>
#include <vector>

// The last job's steadied mask; values and size are always replaced together.
struct PreviousMask {
  std::vector<float> values;  // width * height, top row first
  int width = 0;
  int height = 0;
};

// rgba: w*h RGBA bytes, bottom row first (GL read-back order). input: w*h RGB
// floats 0..1, top row first. Returns the number of pixels with alpha below
// 128 inside the picture: bars along two opposite edges, of equal size, whose
// rows or columns have no pixel at alpha 128 or above, are a host fitting a
// picture of another shape into its frame (letterbox, pillarbox), not the
// picture's own alpha, and are not counted. A frame with no such pixel
// anywhere is counted whole.
int fillSegmentationInput(const uint8_t* rgba, int w, int h, float* input);

// Blends mask (w*h, top row first) toward previous when the sizes match, then
// stores the result as the new previous mask. A confident value replaces the old
// one; a value near 0.5 moves only 35 % of the way. A non-finite old value is
// replaced outright.
void steadyMask(float* mask, int w, int h, PreviousMask& previous);

// bytes[(h-1-r)*w + x] := mask row r, column x as 0..255, nearest with halves
// away from zero; NaN and values <= 0 give 0, values >= 1 give 255.
void toByteMask(const float* mask, int w, int h, uint8_t* bytes);
