// A JPEG of only the part of a photo its caller wants, written while the
// intake walk decodes the photo's scans. It keeps the frame's sampling, its
// quantisation tables and the coefficients of every block in the part, cut
// at whole MCUs with one MCU to spare on each side, so that the decoder gives
// exactly the pixels there that it gives for the whole photo while it decodes,
// converts and stores a fraction of them. The blocks are Huffman-coded again.
// A sequential photo's as they are decoded: AC codes with the photo's own
// tables, DC differences, which change where blocks are left out, with one
// table that gives every bit count a 5-bit code. A progressive photo's once
// its scans are over, as one sequential scan per component with tables made
// for it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/pixel_rect.h"

struct coefficient_tables;

// A progressive window's component: the coefficients of its blocks as the
// decoder holds them once the scans are over (16 bits each, before
// dequantising), 64 a block in zigzag order, keep_width × keep_height
// blocks.
struct window_component {
    int id, h, v;
    int keep_width, keep_height;
    int16_t *kept;
};

struct jpeg_window {
    unsigned char *data;  // one malloc block; null when the whole photo is to be decoded
    size_t size;
    size_t capacity;
    pixel_rect part;      // the part of the photo it holds
    uint64_t bits;                     // not yet written, in the low `count` bits
    int count;
    // A sequential window of one scan of every component has each row of
    // MCUs end in a restart marker (the decoder starts its DC values anew
    // there, and so does the writer), so that any run of rows makes a JPEG
    // of its own: a band.
    size_t *row_at;       // where each row's entropy-coded data starts; null when not cut into rows
    int rows;             // rows of MCUs, of mcu_height pixels each
    int rows_begun;
    int mcu_height;
    size_t frame_at;      // the frame header segment's marker
    size_t scan_at;       // the scan header segment's marker, after the restart interval
    size_t data_end;      // the end of the last row's data
    // A progressive window keeps its coefficients instead: `data` holds only
    // what comes ahead of the frame header, and each band is written as a
    // sequential JPEG from them.
    int components;       // 0 for a window written as it was walked
    window_component component[4];
    int vmax;
    unsigned char frame[6 + 3 * 4];  // the frame header's body, the window's width in it
    uint32_t frame_length;
    int quant_16_bit;     // some table has 16-bit values: no baseline JPEG
    coefficient_tables *tables;  // the Huffman tables every band codes with
};

// Decoded band by band: cut into rows, or kept as coefficients.
static inline int window_in_bands(const jpeg_window *w) { return w->row_at || w->components; }

// Frees the data; the window holds nothing afterwards.
void window_drop(jpeg_window *w);

// Room for `more` bytes; 0, and the window dropped, when there is none.
int window_grow(jpeg_window *w, size_t more);
static inline int window_reserve(jpeg_window *w, size_t more) {
    return w->capacity - w->size >= more || window_grow(w, more);
}

// Marker segments: the marker, the length field, the body.
int window_put_segment(jpeg_window *w, int marker, const unsigned char *body, uint32_t length);
int window_put_marker(jpeg_window *w, int marker);

// Entropy-coded data, a block at a time: the writer's state is copied into
// a record of the caller's own while the block is written, so that the bytes
// it stores cannot be taken for changes to that state. The caller reserves
// room first: 64 codes of up to 32 bits, stuffed, fit in 512 bytes, which is
// what one block can take.
enum { window_block_room = 512 };

struct window_bits {
    unsigned char *out;
    uint64_t bits;  // not yet written, in the low `count` bits
    int count;
};

static inline window_bits window_begin_block(const jpeg_window *w) {
    window_bits sink = {w->data + w->size, w->bits, w->count};
    return sink;
}

static inline void window_end_block(jpeg_window *w, const window_bits *sink) {
    w->size = (size_t)(sink->out - w->data);
    w->bits = sink->bits;
    w->count = sink->count;
}

// n from 0 to 32 bits, highest first, with a zero byte after every 0xFF.
static inline void window_put_bits(window_bits *sink, uint32_t value, int n) {
    sink->bits = sink->bits << n | value;
    sink->count += n;
    while (sink->count >= 8) {
        sink->count -= 8;
        unsigned char byte = (unsigned char)(sink->bits >> sink->count);
        *sink->out++ = byte;
        if (byte == 0xFF) *sink->out++ = 0;
    }
    sink->bits &= ((uint64_t)1 << sink->count) - 1;
}

// The bit count of a DC difference or AC value: the bits of its magnitude.
static inline int value_bits(int32_t value) {
    const uint32_t magnitude = (uint32_t)(value < 0 ? -value : value);
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

// The value as it stands in that many bits: a negative one as value + 2^bits − 1.
static inline uint32_t value_field(int32_t value, int bits) {
    return (uint32_t)(value < 0 ? value + (1 << bits) - 1 : value);
}

static inline void window_put_value(window_bits *sink, int32_t value, int bits) {
    if (bits) window_put_bits(sink, value_field(value, bits), bits);
}

// The end of a scan's data: the last byte filled up with 1 bits.
int window_end_scan(jpeg_window *w);

// Before the scan header of a scan that will be cut into rows: the restart
// interval (a row's MCUs) and room to note where each row starts.
int window_begin_rows(jpeg_window *w, int rows, int mcus_a_row, int mcu_height);

// Before the first block of each row, the one after the scan header
// included: the row before ends in a restart marker.
int window_begin_row(jpeg_window *w);

// Rows `first` to `end` − 1 of a window in bands, as a JPEG of its own (SOI
// to EOI) in `band`, whose data block is reused; 0 for no memory, or a
// coefficient no sequential JPEG can code.
int window_band(const jpeg_window *w, int first, int end, jpeg_window *band);

// The same for a window of coefficients (sequential_window.cpp), once its
// tables are made.
int window_coefficient_band(const jpeg_window *w, int first, int end, jpeg_window *band);

// A window of coefficients' Huffman tables, made once its scans are over;
// 0 for no memory, or a coefficient no sequential JPEG can code.
int window_make_coefficient_tables(jpeg_window *w);

// The window as one JPEG, its rows all one band; 0 (the window dropped)
// when it cannot be had.
int window_make_whole(jpeg_window *w);

int window_put_bytes(jpeg_window *w, const unsigned char *bytes, size_t n);
