// The decoder's row loop over the part of a JPEG that intake is asked for:
// the samples its blocks' transforms leave, widened to the frame's sampling
// and turned into RGBA rows exactly as stb_image 2.27 does it for the whole
// frame (decoder_rows.cpp), and handed to a row sink.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/jpeg/decoder_kernels.h"
#include "pipeline/pixel_rect.h"
#include "pipeline/walk_outcome.h"

// The samples the decoder takes of a component on an axis of `size` pixels,
// sampled `factor` times where the frame's largest is `factor_max`; and the
// blocks those samples fill.
static inline int component_samples(int size, int factor, int factor_max) {
    return (size * factor + factor_max - 1) / factor_max;
}
static inline int blocks_of(int samples) { return (samples + 7) / 8; }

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

// One component's share of the part.
struct component_rows {
    int h, v;                    // its sampling
    int width, height;           // the samples the decoder takes of it: the frame's, at its sampling
    // Its samples over the window's blocks as the transform leaves them:
    // `held` rows of `stride` bytes, component row r at (r - top) % held.
    unsigned char *samples;
    int stride, top, held;
    int left_sample, samples_a_row;  // what each widened row is made of
    int ready;                   // rows complete, from the frame's top
    // The decoder's state as it goes down the frame: which rows widen
    // into the next output row.
    jpeg_resample_row resample;
    int hs, vs, ystep, ypos, line0, line1;
    unsigned char *widened;
};

struct jpeg_rows {
    const jpeg_decoder_kernels *kernels;
    int width, height, components;
    pixel_rect granted;        // the rows and columns handed on
    int window_left;           // the first column the rows are made from
    component_rows component[4];
    jpeg_colour colour;
    int colour_taken;          // rows were handed on with `colour`
    int next_row;              // of the frame, made or passed over
};

// The frame's sampling and the MCUs of the window the rows are made from
// (mcu_* in MCUs; right and bottom not included): `granted` lies inside,
// an MCU from each of its edges that is not the frame's. `held_mcu_rows`
// is how many rows of MCUs each component's samples keep: three where the
// blocks come a row of MCUs at a time and rows are handed on as they
// complete, all of the window's otherwise. 0 for no memory.
struct jpeg_frame_sampling {
    int width, height, components, hmax, vmax;
    int h[4], v[4];
};
int jpeg_rows_start(jpeg_rows *rows, const jpeg_frame_sampling *frame, pixel_rect granted, int mcu_left,
                    int mcu_top, int mcu_right, int mcu_bottom, int held_mcu_rows);

// Where the transform of block (x, y) of component k writes its 8 × 8
// samples, row after row `component[k].stride` bytes apart. The block must
// be one of the window's, in a row of MCUs the samples still hold.
static inline unsigned char *jpeg_rows_block(jpeg_rows *rows, int k, int x, int y) {
    component_rows *c = &rows->component[k];
    const int row = (y * 8 - c->top) % c->held;
    return c->samples + (size_t)row * (size_t)c->stride + (size_t)(x * 8 - c->left_sample);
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
