// A PNG row's filter undone, a byte at a time, and its samples turned into
// RGBA; the one place that picks the SSE2 kernels for the filters.
#include "pipeline/png/rows.h"

#include <stdlib.h>
#include <string.h>

#include "pipeline/png/rows_sse2.h"

// The predictor: of the left, upper and upper-left neighbours, the one
// nearest to left + upper − upper left, in that order of preference.
static inline int paeth(int a, int b, int c) {
    const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Each filter as its own loop, the first pixel's bytes (which have no left
// neighbour) apart, and the first row (no row above: all zero) apart.
void png_unfilter_plain(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length) {
    const size_t n = length, bpp = (size_t)f->pixel_bytes < n ? (size_t)f->pixel_bytes : n;
    switch (type) {
    case 1:
        for (size_t i = bpp; i < n; ++i) row[i] = (unsigned char)(row[i] + row[i - bpp]);
        break;
    case 2:
        if (prior)
            for (size_t i = 0; i < n; ++i) row[i] = (unsigned char)(row[i] + prior[i]);
        break;
    case 3:
        if (prior) {
            for (size_t i = 0; i < bpp; ++i) row[i] = (unsigned char)(row[i] + (prior[i] >> 1));
            for (size_t i = bpp; i < n; ++i) row[i] = (unsigned char)(row[i] + ((row[i - bpp] + prior[i]) >> 1));
        } else {
            for (size_t i = bpp; i < n; ++i) row[i] = (unsigned char)(row[i] + (row[i - bpp] >> 1));
        }
        break;
    case 4:
        if (prior) {
            for (size_t i = 0; i < bpp; ++i) row[i] = (unsigned char)(row[i] + prior[i]);
            for (size_t i = bpp; i < n; ++i)
                row[i] = (unsigned char)(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
        } else {
            for (size_t i = bpp; i < n; ++i) row[i] = (unsigned char)(row[i] + row[i - bpp]);
        }
        break;
    default:
        break;
    }
}


// The one place that picks the filters' kernels: SSE2 where the build has
// it and it takes the rows, the plain loop otherwise.
void png_unfilter(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length) {
#if defined(__SSE2__)
    if (png_unfilter_sse2(f, type, row, prior, length)) return;
#endif
    png_unfilter_plain(f, type, row, prior, length);
}

void png_unfilter_two(const png_format *f, int type1, unsigned char *row1, int type2, unsigned char *row2,
                      const unsigned char *prior, size_t length) {
#if defined(__SSE2__)
    if (png_unfilter_two_sse2(f, type1, row1, type2, row2, prior, length)) return;
#endif
    png_unfilter(f, type1, row1, prior, length);
    png_unfilter(f, type2, row2, row1, length);
}

int png_unfilter_four(const png_format *f, const int types[4], unsigned char *const rows[4],
                      const unsigned char *prior, size_t length) {
#if defined(__SSE2__)
    return png_unfilter_four_sse2(f, types, rows, prior, length);
#else
    (void)f, (void)types, (void)rows, (void)prior, (void)length;
    return 0;
#endif
}

// Sample k of the row (0-based, pixel by pixel, channel by channel), at the
// file's depth: below 8 bits packed from the high bits down, 16 big-endian.
static inline uint32_t sample(const png_format *f, const unsigned char *row, size_t k) {
    switch (f->depth) {
    case 16:
        return (uint32_t)row[2 * k] << 8 | row[2 * k + 1];
    case 8:
        return row[k];
    default: {
        const size_t bit = k * (size_t)f->depth;
        return (uint32_t)(row[bit / 8] >> (8 - f->depth - (int)(bit % 8))) & ((1u << f->depth) - 1);
    }
    }
}

int png_indices_fit(const png_format *f, const unsigned char *row, uint32_t count) {
    if (f->depth == 8) {
        unsigned char most = 0;
        for (uint32_t x = 0; x < count; ++x) most = row[x] > most ? row[x] : most;
        return most < f->palette_length;
    }
    for (uint32_t x = 0; x < count; ++x)
        if ((int)sample(f, row, x) >= f->palette_length) return 0;
    return 1;
}

// RGB or RGBA, `step` bytes a pixel, a sample's high byte `high` bytes
// after the one before: each pixel's four bytes stored at once.
static inline __attribute__((always_inline)) void straight_rgba(const unsigned char *in, uint32_t count,
                                                                 unsigned char *out, int step, int high,
                                                                 int has_alpha) {
    for (uint32_t x = 0; x < count; ++x, in += step, out += 4) {
        const unsigned char pixel[4] = {in[0], in[high], in[2 * high], has_alpha ? in[3 * high] : (unsigned char)255};
        memcpy(out, pixel, 4);
    }
}

int png_row_to_rgba(const png_format *f, const unsigned char *row, uint32_t first, uint32_t count, unsigned char *out) {
    const int wide = f->depth == 16;
    // RGB and RGBA without a transparent colour, as photos come: the bytes
    // (the high ones at 16 bits) straight across.
    if ((f->color == 2 || f->color == 6) && !f->transparent) {
        const int step = f->channels * (wide ? 2 : 1);
        const unsigned char *in = row + (size_t)first * (size_t)step;
        switch (f->channels * 2 + wide) {
        case 3 * 2: straight_rgba(in, count, out, 3, 1, 0); break;
        case 3 * 2 + 1: straight_rgba(in, count, out, 6, 2, 0); break;
        case 4 * 2: straight_rgba(in, count, out, 4, 1, 1); break;
        default: straight_rgba(in, count, out, 8, 2, 1); break;
        }
        return 1;
    }
    for (uint32_t x = first; x < first + count; ++x, out += 4) {
        const size_t k = (size_t)x * (size_t)f->channels;
        if (f->color == 3) {
            uint32_t index = sample(f, row, k);
            if ((int)index >= f->palette_length) return 0;
            for (int c = 0; c < 4; ++c) out[c] = f->palette[index * 4 + (uint32_t)c];
            continue;
        }
        uint32_t v[4];
        for (int c = 0; c < f->channels; ++c) v[c] = sample(f, row, k + (size_t)c);
        // The transparent colour is compared at full depth, 8-bit and
        // smaller samples after grey is scaled to 8 bits.
        unsigned char alpha = 255;
        if (f->color == 0 || f->color == 4) {
            uint32_t grey = wide ? v[0] >> 8 : (uint8_t)(v[0] * png_grey_scale(f->depth));
            if (f->transparent && (wide ? v[0] == f->key16[0] : grey == f->key8[0])) alpha = 0;
            if (f->color == 4) alpha = (unsigned char)(wide ? v[1] >> 8 : v[1]);
            out[0] = out[1] = out[2] = (unsigned char)grey;
        } else {
            if (f->transparent) {
                int same = 1;
                for (int c = 0; c < 3; ++c) same &= wide ? v[c] == f->key16[c] : v[c] == f->key8[c];
                if (same) alpha = 0;
            }
            for (int c = 0; c < 3; ++c) out[c] = (unsigned char)(wide ? v[c] >> 8 : v[c]);
            if (f->color == 6) alpha = (unsigned char)(wide ? v[3] >> 8 : v[3]);
        }
        out[3] = alpha;
    }
    return 1;
}
