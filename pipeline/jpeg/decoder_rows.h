// The decoder's row loop over the part of a JPEG that intake is asked for:
// the samples its blocks' transforms leave, widened to the frame's sampling
// and turned into RGBA rows exactly as stb_image 2.27 does it for the whole
// frame (decoder_rows.cpp), and handed to a row sink.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/jpeg/decoder_kernels.h"
#include "pipeline/jpeg/frame.h"
#include "pipeline/walk_outcome.h"

// How the decoder turns a frame's components into RGB, decided from the
// frame and from every JFIF and Adobe segment in the file, wherever it
// stands.
enum jpeg_colour {
    colour_grey,
    colour_ycbcr,
    colour_rgb,        // three components named R, G and B, or an Adobe transform 0 and no JFIF segment
    colour_cmyk,       // four components, Adobe transform 0
    colour_ycck,       // four components, Adobe transform 2
    colour_ycbcr_and_k,  // four components, any other transform: the fourth is left out
};

// `rgb_names`: how many of three components are named 'R', 'G', 'B' in
// order; `transform`: the last Adobe segment's, -1 without one.
jpeg_colour jpeg_colour_of(int components, int rgb_names, int jfif, int transform);

// `count` pixels of RGBA into `out` from each component's samples (as many
// as the frame has), turned into RGB as the decoder turns them in `colour`.
void jpeg_colour_row(const jpeg_decoder_kernels *kernels, jpeg_colour colour, const unsigned char *const samples[4],
                     int count, unsigned char *out);

// One component's share of the part.
struct component_rows {
    int width, height;  // the samples the decoder takes of it: the frame's, at its sampling
    // Its samples over the window's blocks as the transform leaves them, in
    // a ring of `held` rows, each as wide as the window: component row r
    // (counted from the window's top) at r % held.
    unsigned char *samples;
    int held;
    int samples_a_row;  // what each widened row is made of
    int ready;          // rows complete, from the frame's top
    // The decoder's state as it goes down the frame: which rows widen
    // into the next output row.
    jpeg_resample_row resample;
    int hs, vs, ystep, ypos, line0, line1;
    unsigned char *widened;
};

// The rows of a part: the frame and the window are the walk's own records,
// read where they are.
struct jpeg_rows {
    const jpeg_decoder_kernels *kernels;
    const jpeg_frame *frame;
    const jpeg_window *window;
    component_rows component[4];
    int next_row;  // of the frame, made or passed over
};

// Rows of the window's part of the frame. `held_mcu_rows` is how many rows
// of MCUs each component's samples keep: three where the blocks come a row
// of MCUs at a time and rows are handed on as they complete, all of the
// window's otherwise. 0 for no memory.
int jpeg_rows_start(jpeg_rows *rows, const jpeg_frame *frame, const jpeg_window *window, int held_mcu_rows);

// Where the transform of block (x, y) of component k writes its 8 × 8
// samples, each row as wide as the window. The block must be one of the
// window's, in a row of MCUs the samples still hold.
static inline unsigned char *jpeg_rows_block(jpeg_rows *rows, int k, int x, int y) {
    const window_blocks *w = &rows->window->component[k];
    const component_rows *c = &rows->component[k];
    const int row = (y - w->y) * 8 % c->held;
    return c->samples + (size_t)row * (size_t)(w->width * 8) + (size_t)(x - w->x) * 8;
}

// Component k's rows above `row` are complete.
static inline void jpeg_rows_ready(jpeg_rows *rows, int k, int row) {
    component_rows *c = &rows->component[k];
    c->ready = row < c->height ? row : c->height;
}

// Every output row whose samples are complete is made and handed to the
// sink, in `colour`; those above the granted part only move the decoder's
// state down.
void jpeg_rows_hand_on(jpeg_rows *rows, jpeg_colour colour, const row_sink *sink);

void jpeg_rows_free(jpeg_rows *rows);
