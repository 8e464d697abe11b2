// A PNG's format as its header, palette and transparency chunks give it:
// what its rows' bytes hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct png_format {
    uint32_t width, height;
    int depth;     // 1, 2, 4, 8 or 16
    int color;     // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    int channels;  // samples a pixel: 1, 3, 1, 2, 4
    int interlaced;  // Adam7
    size_t row_bytes;  // filtered data of one row, the filter type byte left out
    int pixel_bytes;   // what filters reach back over: at least 1
    unsigned char palette[256 * 4];  // R, G, B, A; A 255 unless tRNS says otherwise
    int palette_length;
    int transparent;          // grey or RGB with a tRNS colour
    uint8_t key8[3];          // that colour as the decoder compares 8-bit and smaller samples
    uint16_t key16[3];        // and 16-bit ones
};

// The filtered data of a row of `width` pixels, its filter type byte left out.
static inline size_t png_row_data_bytes(const png_format *f, uint32_t width) {
    return ((size_t)width * (size_t)f->channels * (size_t)f->depth + 7) / 8;
}

// Whether the palette has an entry for every index the depth can hold, so
// that no index can lie past it.
static inline int png_palette_covers_depth(const png_format *f) {
    return f->depth <= 8 && f->palette_length >= 1 << f->depth;
}
