// A PNG's rows as the decoder makes them: the filter undone, then the
// samples turned into 8-bit RGBA exactly as stb_image 2.27 turns them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/png/format.h"

// What grey samples of `depth` bits are multiplied by to reach 0 to 255.
static inline uint8_t png_grey_scale(int depth) {
    return depth == 1 ? 0xFF : depth == 2 ? 0x55 : depth == 4 ? 0x11 : 1;
}

// Undoes filter `type` (at most 4) on the first `length` bytes of `row`,
// given the row before it after the same (null for the first row). A byte
// depends only on bytes to its left and above, so a row's bytes past those
// the crop reads can stay filtered.
void png_unfilter(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length);

// Two rows that follow one another, as png_unfilter on each in turn: the
// first over `prior` (null for a first row), the second over the first.
void png_unfilter_two(const png_format *f, int type1, unsigned char *row1, int type2, unsigned char *row2,
                      const unsigned char *prior, size_t length);

// Four rows that follow one another, each over the one before it (the
// first over `prior`), each under Sub, Average or Paeth: 1 once undone, 0
// where it cannot (other filter types, other pixels, no row above, fewer
// than 3 pixels) or would gain nothing (all four Sub), having changed
// nothing. Samples of 8 bits come out as
// png_unfilter gives them; of 16 bits only their high bytes do, the low
// bytes left with anything, for where the rows are read at 8 bits and
// without a transparent colour.
int png_unfilter_four(const png_format *f, const int types[4], unsigned char *const rows[4],
                      const unsigned char *prior, size_t length);

// The same a byte at a time, which png_unfilter gives exactly where it takes
// a pixel at a time (Sub, Average and Paeth over pixels of 3 bytes or more).
void png_unfilter_plain(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length);

// 1 when each of the `count` palette indices of an unfiltered row lies in
// the palette.
int png_indices_fit(const png_format *f, const unsigned char *row, uint32_t count);

// Pixels `first` to `first + count` − 1 of an unfiltered row as RGBA into
// `out`; 0 when a palette index lies beyond the palette, whose entries the
// decoder then reads from memory it never set.
int png_row_to_rgba(const png_format *f, const unsigned char *row, uint32_t first, uint32_t count, unsigned char *out);
