// The plain kernel of the exact resampling. This file must be compiled
// without fused multiply-add and without fast-math: every sum and product
// below is rounded on its own.
//
// What depends on the output column alone (source columns, fractions) is
// formed once per column, what depends on the row once per row (both by the
// caller, portrait_raster.cpp), and the four weights once per pixel instead
// of once per channel. An opaque neighbour composites to its own value
// exactly ((v * 255) / 255.0 + 255.0 - 255.0 == v), so pixels whose four
// neighbours are opaque (every JPEG) skip the divisions; the SSE2 kernel
// beside this one (portrait_scale_sse2.cpp) takes two of those at a time.
// Adding the first product to 0.0 is left out: it is exact for the
// non-negative products here. The result is byte-identical to forming
// everything inside the innermost loop.
#include "pipeline/portrait_scale.h"

static inline double composite_on_white(int v, int a) {
    return (double)(v * a) / 255.0 + 255.0 - (double)a;
}

static inline unsigned char to_byte(double acc) {
    acc = acc + 0.5;
    if (!(acc < 255.0)) acc = 255.0;
    return (unsigned char)acc;
}

void scale_pixel(const row_sample *row, const column_table *columns, int32_t j, unsigned char *out) {
    const double w0 = row->rest * columns->rest[j];
    const double w1 = row->rest * columns->fraction[j];
    const double w2 = row->fraction * columns->rest[j];
    const double w3 = row->fraction * columns->fraction[j];
    const unsigned char *n0 = row->top + columns->near_offset[j];
    const unsigned char *n1 = row->top + columns->far_offset[j];
    const unsigned char *n2 = row->bottom + columns->near_offset[j];
    const unsigned char *n3 = row->bottom + columns->far_offset[j];
    if ((n0[3] & n1[3] & n2[3] & n3[3]) == 255) {
        for (int c = 0; c < 3; ++c) {
            double acc = (double)n0[c] * w0;
            acc = acc + (double)n1[c] * w1;
            acc = acc + (double)n2[c] * w2;
            acc = acc + (double)n3[c] * w3;
            out[c] = to_byte(acc);
        }
        return;
    }
    for (int c = 0; c < 3; ++c) {
        double acc = composite_on_white(n0[c], n0[3]) * w0;
        acc = acc + composite_on_white(n1[c], n1[3]) * w1;
        acc = acc + composite_on_white(n2[c], n2[3]) * w2;
        acc = acc + composite_on_white(n3[c], n3[3]) * w3;
        out[c] = to_byte(acc);
    }
}

void scale_row_plain(const row_sample *row, const column_table *columns, unsigned char *out) {
    for (int32_t j = 0; j < crop_output_width; ++j) scale_pixel(row, columns, j, out + 3 * j);
}
