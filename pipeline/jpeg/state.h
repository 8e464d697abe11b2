// What the JPEG walk knows of a file while it goes through it, shared by its
// units: the marker segments (segments.cpp), the scans' entropy-coded data
// (scans.cpp) and the walk over both (walk.cpp).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "pipeline/intake_refusal.h"
#include "pipeline/jpeg/huffman.h"
#include "pipeline/jpeg/window.h"
#include "pipeline/walk_outcome.h"

struct frame_component {
    int id, h, v, quant;
    int grid_width, grid_height;  // in blocks, padded to whole MCUs
    int scanned;                  // a scan has given its blocks (their DC values, when progressive)
    uint64_t *nonzero;            // progressive: bit k set when coefficient k (zigzag) is nonzero; made by the first AC scan
    int32_t dc_value;             // the DC value of the last block read, as the decoder predicts it
    int32_t dc_written;           // the same for the last block written into the window
    int keep_x, keep_y, keep_width, keep_height;  // the window's blocks in a scan of this component alone
    // Progressive, with a window: the coefficients of the window's blocks as
    // the decoder holds them at the end (16 bits each, before dequantising),
    // 64 a block in zigzag order, keep_width × keep_height blocks.
    int16_t *kept;
};

struct jpeg_state {
    huffman_table huffman[2][4];  // [DC, AC][id]
    int quant_defined[4];
    int quant_16_bit;  // some table has 16-bit values: a window with them is no baseline JPEG
    uint32_t restart_interval;
    int components;  // in the frame header; 0 before it
    int progressive;
    int width, height, hmax, vmax, mcux, mcuy;
    frame_component component[4];
    uint64_t work_left;    // what all scans together may still cost the decoder
    wanted_part want;      // what the caller wants of the frame, or null
    jpeg_window *window;   // null when no window is being written
    int mcu_left, mcu_top, mcu_right, mcu_bottom;  // the window's MCUs, the last two not included
    int scans_written;                             // into a sequential window
    unsigned char frame[6 + 3 * 4];  // progressive, with a window: the window's frame header, written at the end
    uint32_t frame_length;
    intake_refusal refusal;                        // the first reason found to refuse the file
    unsigned char segment[65535];                  // the body of the marker segment being read
};

// stb_image 2.27 adds DC differences up in an int and multiplies the sum by a
// quantisation value of up to 65535, with no check: sums beyond this would
// overflow. Real DC values stay within ±2048.
enum { dc_value_limit = 32768 };

// A JPEG may go over its blocks in as many scans as it likes, and the
// decoder follows: a few hundred bytes of scans can make it go over every
// block of a large frame again and again. So what each scan will cost intake
// (this walk, then stb_image 2.27) is counted before the scan is read, in
// nanoseconds for a block of a 36 MP frame, where the blocks lie far beyond
// any cache:
// - a block of a sequential scan is decoded, transformed and stored at once;
// - a progressive block's first DC scan clears the whole block;
// - a refinement scan looks at every coefficient of its band in every
//   block, end-of-band runs included;
// - a DC refinement reads a bit a block; a first AC scan's blocks in an
//   end-of-band run cost next to nothing;
// and each scan costs a little of its own. No photo an encoder writes comes
// near the allowance: the most any progression of cjpeg or jpegtran can have
// (100 scans, every coefficient refined over ten bits) costs a 36 MP photo
// of four components 2.4 billion, of three 1.9 billion.
enum {
    sequential_block_work = 55,
    dc_first_block_work = 40,
    dc_refinement_block_work = 14,
    ac_first_block_work = 8,
    ac_refinement_block_work = 16,  // and one for each coefficient of the band
    scan_work = 64,
};
static const uint64_t scan_work_allowed = 2600000000u;

struct scan {
    int count;
    frame_component *component[4];
    const huffman_table *dc[4];
    const huffman_table *ac[4];
    int start, end, high, low;  // spectral selection and successive approximation
};

// The blocks of component c that a scan goes over, across and down: in a
// scan of the component alone those its own size needs, interleaved those
// of every whole MCU.
static inline void scan_block_grid(const jpeg_state *j, const frame_component *c, int interleaved, int *width,
                                   int *height) {
    if (interleaved) {
        *width = c->grid_width;
        *height = c->grid_height;
        return;
    }
    *width = ((j->width * c->h + j->hmax - 1) / j->hmax + 7) / 8;
    *height = ((j->height * c->v + j->vmax - 1) / j->vmax + 7) / 8;
}

// Records why the file is refused (the first reason found stands); 0.
static inline int refuse(jpeg_state *j, intake_refusal why) {
    if (!j->refusal) j->refusal = why;
    return 0;
}

// The one way the window is given up: the file is decoded whole instead.
static inline void abandon_window(jpeg_state *j) {
    if (!j->window) return;
    window_drop(j->window);
    j->window = NULL;
    for (int k = 0; k < 4; ++k) {
        free(j->component[k].kept);
        j->component[k].kept = NULL;
    }
}

// Marker segments, given their body (the length field left out). Each gives
// 1, or refuses the file.
int read_huffman_tables(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_quant_tables(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_restart_interval(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_frame_header(const unsigned char *p, uint32_t length, int marker, jpeg_state *j);
int read_scan_header(const unsigned char *p, uint32_t length, jpeg_state *j, scan *s);

// The scan's data, every block the frame needs. Gives the marker that follows
// (-1 at the end of the file), or -2 when the data is not sound.
int scan_data(byte_reader *r, const scan *s, jpeg_state *j);

// Progressive, with a window, at the end marker: the kept coefficients go
// into the window, which writes its bands from them, with the tables they
// all code with. 0 when those cannot be had: the window is abandoned then.
int keep_coefficients_in_window(jpeg_state *j);
