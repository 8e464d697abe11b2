// The exact resampling. This file must be compiled without fused multiply-add
// and without fast-math: every sum and product below is rounded on its own.
//
// What depends on the output column alone (source columns, fractions) is
// formed once per column, what depends on the row once per row, and the four
// weights once per pixel instead of once per channel. An opaque neighbour
// composites to its own value exactly ((v * 255) / 255.0 + 255.0 - 255.0 == v),
// so pixels whose four neighbours are opaque (every JPEG) skip the divisions
// and go two at a time through SSE2, one pixel per lane
// (portrait_raster_sse2.cpp). Adding the first
// product to 0.0 is left out: it is exact for the non-negative products here.
// The result is byte-identical to forming everything inside the innermost loop.
#include "pipeline/portrait_raster.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline/portrait_scale.h"
#include "platform/runtime.h"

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

// The columns of every output row, for rows whose first pixel is source
// column `left`.
static void fill_columns(column_table *columns, const crop_geometry *g, int32_t width, int32_t left) {
    for (int32_t j = 0; j < portrait_width; ++j) {
        int32_t near_index, far_index;
        double fraction = crop_sample(j, g->scale, g->offset_x, width, &near_index, &far_index);
        columns->fraction[j] = fraction;
        columns->rest[j] = 1.0 - fraction;
        columns->near_offset[j] = (size_t)(near_index - left) * 4;
        columns->far_offset[j] = (size_t)(far_index - left) * 4;
    }
}

// The one place that picks the kernels for an output row: SSE2 where the
// build has it, the plain one otherwise.
static void scale_row(const row_sample *row, const column_table *columns, unsigned char *out) {
#ifdef __SSE2__
    scale_row_sse2(row, columns, out);
#else
    for (int32_t j = 0; j < portrait_width; ++j) scale_pixel(row, columns, j, out + 3 * j);
#endif
}

// The source rows of the next output row; past the last, none.
static void next_output_row(portrait_scaler *s) {
    if (s->made == portrait_height) {
        s->near = s->far = INT32_MAX;
        return;
    }
    const crop_geometry g = crop_geometry_of(s->width, s->height);
    s->fraction = crop_sample(s->made, g.scale, g.offset_y, s->height, &s->near, &s->far);
}

static pixel_rect scaler_ask(void *, int32_t width, int32_t height) { return crop_part(width, height); }

// Rows of the photo's width × height pixels will come with the granted
// columns, which hold every column the crop reads. 0 when there is no
// memory for it.
static int scaler_begin(void *context, int32_t width, int32_t height, pixel_rect granted) {
    portrait_scaler *s = (portrait_scaler *)context;
    portrait_scaler_release(s);
    s->width = width;
    s->height = height;
    s->left = granted.left;
    s->row_bytes = (size_t)granted.width * 4;
    s->raster.pixels = (unsigned char *)large_block_malloc(portrait_bytes);
    s->ring = (unsigned char *)malloc(2 * s->row_bytes);
    s->columns = (column_table *)malloc(sizeof *s->columns);
    if (!s->raster.pixels || !s->ring || !s->columns) {
        portrait_scaler_release(s);
        return 0;
    }
    const crop_geometry g = crop_geometry_of(width, height);
    fill_columns(s->columns, &g, width, granted.left);
    next_output_row(s);
    return 1;
}

// Sample rows only grow with the output row, and the lower one is the
// upper one or the next: the next output row's two rows are the first
// any later one reads. Null for a row no output row still to be made reads.
static unsigned char *scaler_room(void *context, int32_t y) {
    portrait_scaler *s = (portrait_scaler *)context;
    if (y != s->near && y != s->far) return NULL;
    return s->ring + (size_t)(y & 1) * s->row_bytes;
}

// Source row y is in its room: every output row it completes is made.
static void scaler_filled(void *context, int32_t y) {
    portrait_scaler *s = (portrait_scaler *)context;
    while (s->far == y) {
        row_sample row;
        row.fraction = s->fraction;
        row.rest = 1.0 - s->fraction;
        row.top = s->ring + (size_t)(s->near & 1) * s->row_bytes;
        row.bottom = s->ring + (size_t)(y & 1) * s->row_bytes;
        scale_row(&row, s->columns, s->raster.pixels + (size_t)s->made * portrait_stride);
        ++s->made;
        next_output_row(s);
    }
}

static void scaler_start_over(void *context) { portrait_scaler_release((portrait_scaler *)context); }

row_sink portrait_scaler_sink(portrait_scaler *s) {
    const row_sink sink = {s, scaler_ask, scaler_begin, scaler_room, scaler_filled, scaler_start_over};
    return sink;
}

portrait_raster portrait_scaler_take(portrait_scaler *s) {
    portrait_raster raster = {NULL};
    if (s->made != portrait_height) return raster;
    raster = s->raster;
    s->raster.pixels = NULL;
    return raster;
}

void portrait_scaler_release(portrait_scaler *s) {
    free(s->raster.pixels);
    free(s->ring);
    free(s->columns);
    memset(s, 0, sizeof *s);
}
