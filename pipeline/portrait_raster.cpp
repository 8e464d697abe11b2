// The exact scale as a row sink: the per-column values formed once, the
// per-row ones once per output row, and each output row made as soon as its
// lower source row comes, from the two rows held. The kernels that make a
// row are in portrait_scale.cpp (plain) and portrait_scale_sse2.cpp; this
// file picks. Compiled without fused multiply-add and without fast-math.
#include "pipeline/portrait_raster.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline/portrait_scale.h"
#include "platform/runtime.h"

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
    scale_row_plain(row, columns, out);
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

static part_request scaler_ask(void *, int32_t width, int32_t height) {
    const part_request request = {crop_part(width, height), 0};
    return request;
}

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
    const row_sink sink = {s, scaler_ask, scaler_begin, scaler_room, scaler_filled, scaler_start_over, NULL};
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
