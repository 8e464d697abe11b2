// The exact resampling. This file must be compiled without fused multiply-add
// and without fast-math: every sum and product below is rounded on its own.
//
// What depends on the output column alone (source columns, fractions) is
// formed once per column, what depends on the row once per row, and the four
// weights once per pixel instead of once per channel. An opaque neighbour
// composites to its own value exactly ((v * 255) / 255.0 + 255.0 - 255.0 == v),
// so pixels whose four neighbours are opaque (every JPEG) skip the divisions
// and go two at a time through SSE2, one pixel per lane. Adding the first
// product to 0.0 is left out: it is exact for the non-negative products here.
// The result is byte-identical to forming everything inside the innermost loop.
#include "pipeline/portrait_raster.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/runtime.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The per-column values of one output row, in arrays of their own so that two
// neighbouring columns load as one vector.
struct column_table {
    alignas(16) double fraction[portrait_width];
    alignas(16) double rest[portrait_width];
    size_t near_offset[portrait_width];  // byte offset of the nearer source pixel in its row
    size_t far_offset[portrait_width];
};

struct row_sample {
    const unsigned char *top;     // source row y0
    const unsigned char *bottom;  // source row y1
    double fraction;
    double rest;
};

static inline double composite_on_white(int v, int a) {
    return (double)(v * a) / 255.0 + 255.0 - (double)a;
}

static inline unsigned char to_byte(double acc) {
    acc = acc + 0.5;
    if (!(acc < 255.0)) acc = 255.0;
    return (unsigned char)acc;
}

// One output pixel, any alpha.
static void scale_pixel(const row_sample *row, const column_table *columns, int32_t j, unsigned char *out) {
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

#ifdef __SSE2__
// Every byte as a double: a load instead of a conversion.
struct byte_values {
    double of[256];
    constexpr byte_values() : of() {
        for (int v = 0; v < 256; ++v) of[v] = (double)v;
    }
};
static constexpr byte_values byte_value_table;
static const double *const byte_value = byte_value_table.of;

// Output pixels j and j + 1, both with four opaque neighbours; 0 if not.
static int scale_opaque_pair(const row_sample *row, const column_table *columns, int32_t j, unsigned char *out) {
    const unsigned char *a[4] = {row->top + columns->near_offset[j], row->top + columns->far_offset[j],
                                 row->bottom + columns->near_offset[j], row->bottom + columns->far_offset[j]};
    const unsigned char *b[4] = {row->top + columns->near_offset[j + 1], row->top + columns->far_offset[j + 1],
                                 row->bottom + columns->near_offset[j + 1], row->bottom + columns->far_offset[j + 1]};
    if ((a[0][3] & a[1][3] & a[2][3] & a[3][3] & b[0][3] & b[1][3] & b[2][3] & b[3][3]) != 255) return 0;

    const __m128d column_rest = _mm_load_pd(&columns->rest[j]);
    const __m128d column_fraction = _mm_load_pd(&columns->fraction[j]);
    const __m128d row_rest = _mm_set1_pd(row->rest);
    const __m128d row_fraction = _mm_set1_pd(row->fraction);
    const __m128d w[4] = {_mm_mul_pd(row_rest, column_rest), _mm_mul_pd(row_rest, column_fraction),
                          _mm_mul_pd(row_fraction, column_rest), _mm_mul_pd(row_fraction, column_fraction)};
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d top = _mm_set1_pd(255.0);
    for (int c = 0; c < 3; ++c) {
        __m128d acc = _mm_mul_pd(_mm_setr_pd(byte_value[a[0][c]], byte_value[b[0][c]]), w[0]);
        for (int k = 1; k < 4; ++k)
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_setr_pd(byte_value[a[k][c]], byte_value[b[k][c]]), w[k]));
        acc = _mm_min_pd(_mm_add_pd(acc, half), top);
        __m128i bytes = _mm_cvttpd_epi32(acc);
        out[c] = (unsigned char)_mm_cvtsi128_si32(bytes);
        out[3 + c] = (unsigned char)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    }
    return 1;
}
#endif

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

static void scale_row(const row_sample *row, const column_table *columns, unsigned char *out) {
    for (int32_t j = 0; j < portrait_width; j += 2, out += 6) {
#ifdef __SSE2__
        if (scale_opaque_pair(row, columns, j, out)) continue;
#endif
        scale_pixel(row, columns, j, out);
        scale_pixel(row, columns, j + 1, out + 3);
    }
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
