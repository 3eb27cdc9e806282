// Byte-shuffle control vectors for packing line pairs of cells (laid out
// B, Gb, Gr, R per cell, four cells a register) into output rows: the mask of
// the first row, the same for cells 2 and 3, the second row's, and the same
// for cells 2 and 3. Nothing calls them: the kernels hold the same masks.
#pragma once

#include <emmintrin.h>

// gray 0: RGBA / BGRA / RGB / BGR of a colour camera; gray 1: every pixel
// its own byte in all channels (a mono camera or gray values).
void BayerToRGB32_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror);
void BayerToBGR32_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror);
void BayerToRGB24_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror);
void BayerToBGR24_Mask(__m128i* row0, __m128i* row0High, __m128i* row1, __m128i* row1High, int gray, int mirror);
