// What the exact scale's kernels share: the per-column values of the output
// rows and the two source rows of one; the plain kernel
// (portrait_scale.cpp), and the SSE2 one beside it (portrait_scale_sse2.cpp),
// which portrait_raster.cpp picks between. Compiled, wherever included,
// without fused multiply-add: every sum and product is rounded on its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/crop_geometry.h"

// The per-column values of one output row, in arrays of their own so that two
// neighbouring columns load as one vector.
struct column_table {
    alignas(16) double fraction[crop_output_width];
    alignas(16) double rest[crop_output_width];
    size_t near_offset[crop_output_width];  // byte offset of the nearer source pixel in its row
    size_t far_offset[crop_output_width];
};

struct row_sample {
    const unsigned char *top;     // source row y0
    const unsigned char *bottom;  // source row y1
    double fraction;
    double rest;
};

// One output pixel, any alpha: the plain kernel.
void scale_pixel(const row_sample *row, const column_table *columns, int32_t j, unsigned char *out);

// An output row, a pixel at a time through the plain kernel.
void scale_row_plain(const row_sample *row, const column_table *columns, unsigned char *out);

#ifdef __SSE2__
// An output row, exactly as the plain kernel makes it: two pixels at a time
// in SSE2 where all eight of their neighbours are opaque.
void scale_row_sse2(const row_sample *row, const column_table *columns, unsigned char *out);
#endif
