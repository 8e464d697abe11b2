// The PNG filters undone with SSE2 (rows_sse2.cpp): each gives 1 once it
// has undone the rows exactly as png_unfilter_plain does, 0 where it does not
// take them (other filter types or pixels), having changed nothing. Built
// where the processor has SSE2; rows.cpp picks them.
#pragma once

#include <stddef.h>

#include "pipeline/png/format.h"

#if defined(__SSE2__)
int png_unfilter_sse2(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length);
int png_unfilter_two_sse2(const png_format *f, int type1, unsigned char *row1, int type2, unsigned char *row2,
                          const unsigned char *prior, size_t length);
int png_unfilter_four_sse2(const png_format *f, const int types[4], unsigned char *const rows[4],
                           const unsigned char *prior, size_t length);
#endif
