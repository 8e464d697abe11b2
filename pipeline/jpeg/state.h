// What the JPEG walk knows of a file while it goes through it, shared by its
// units: the marker segments (segments.cpp), the part's plan (plan.cpp), the
// scans' entropy-coded data (scans.cpp, a progressive AC scan's blocks in
// progressive.cpp), the part's rows at the end (part.cpp) and the walk over
// all of them (walk.cpp).
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "pipeline/intake_refusal.h"
#include "pipeline/jpeg/frame.h"
#include "pipeline/jpeg/huffman.h"
#include "pipeline/jpeg/plan.h"

// What the scans so far did to a component.
struct component_scans {
    int scanned;        // a scan has given its blocks (their DC values, when progressive)
    uint64_t *nonzero;  // progressive: bit k set when coefficient k (zigzag) is nonzero; made by the first AC scan
};

struct jpeg_state {
    huffman_table huffman[2][4];  // [DC, AC][id]
    int quant_defined[4];
    uint16_t quant[4][64];  // in natural order, as the decoder holds them
    const unsigned char *natural;  // a coefficient's place in natural order from its place in zigzag order
    uint32_t restart_interval;
    jpeg_frame frame;
    component_scans coded[4];  // by the frame's components
    uint64_t walk_work, whole_work;  // what the scans so far cost intake, each way
    int scans;             // read so far
    // What decides the colours, wherever its segment stands.
    int jfif, adobe_transform, rgb_names;
    jpeg_part part;
    intake_refusal refusal;        // the first reason found to refuse the file
    unsigned char segment[65535];  // the body of the marker segment being read
};

// stb_image 2.27 adds DC differences up in an int and multiplies the sum by a
// quantisation value of up to 65535, with no check: sums beyond this would
// overflow. Real DC values stay within ±2048.
enum { dc_value_limit = 32768 };

// A JPEG may go over its blocks in as many scans as it likes, and the
// decoder follows: a few hundred bytes of scans can make it go over every
// block of a large frame again and again. So what each scan will cost intake
// is counted before the scan is read, in picoseconds for a block of a 36 MP
// frame, where the blocks lie far beyond any cache, as measured on hand-made
// files that do nothing else (bench/scan_work.py calibrate):
// - a block of a sequential scan is decoded, transformed and stored at once;
// - a progressive block's first DC scan clears the whole block;
// - a refinement scan looks at every coefficient of its band in every
//   block, end-of-band runs included;
// - a DC refinement reads a bit a block; a first AC scan's blocks in an
//   end-of-band run cost next to nothing;
// and each scan costs a little of its own. It is counted twice: for the
// walk, which hands the part's rows on, and for the walk followed by
// stb_image 2.27 on the whole file, where the walk leaves the file to it.
// Each has its allowance: what the deepest progression cjpeg or jpegtran
// write (100 scans, every coefficient refined over ten bits) costs a 36 MP
// photo of four components (0.31 s walked, 1.30 s whole), and a tenth more.
// A real photo's blocks hold more than the measured files' empty ones and
// take longer; the allowance only bounds what scans alone can do.
struct scan_costs {
    uint32_t sequential_block;
    uint32_t dc_first_block;
    uint32_t dc_refinement_block;
    uint32_t ac_first_block;
    uint32_t ac_refinement_block;
    uint32_t ac_refinement_coefficient;  // for each coefficient of the band
    uint32_t scan;
};
static const scan_costs walk_costs = {43000, 7400, 5600, 1300, 4700, 20, 64000};
static const scan_costs whole_costs = {100700, 29800, 11000, 3200, 13500, 420, 64000};
static const uint64_t walk_work_allowed = 345000000000u;
static const uint64_t whole_work_allowed = 1430000000000u;

struct scan {
    int count;
    int component[4];  // the frame's components it gives, in its order
    const huffman_table *dc[4];
    const huffman_table *ac[4];
    int start, end, high, low;  // spectral selection and successive approximation
};

// The blocks of component c that a scan goes over, across and down: in a
// scan of the component alone those its own size needs, interleaved those
// of every whole MCU.
static inline void scan_block_grid(const jpeg_frame *f, const frame_component *c, int interleaved, int *width,
                                   int *height) {
    if (interleaved) {
        *width = c->grid_width;
        *height = c->grid_height;
        return;
    }
    *width = blocks_of(component_samples(f->width, c->h, f->hmax));
    *height = blocks_of(component_samples(f->height, c->v, f->vmax));
}

// Records why the file is refused (the first reason found stands); 0.
static inline int refuse(jpeg_state *j, intake_refusal why) {
    if (!j->refusal) j->refusal = why;
    return 0;
}

// Marker segments, given their body (the length field left out). Each gives
// 1, or refuses the file.
int read_huffman_tables(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_quant_tables(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_restart_interval(const unsigned char *p, uint32_t length, jpeg_state *j);
int read_frame_header(const unsigned char *p, uint32_t length, int marker, jpeg_state *j);
int read_scan_header(const unsigned char *p, uint32_t length, jpeg_state *j, scan *s);

// A JFIF or Adobe segment: how the decoder reads the colours.
void read_colour_segment(const unsigned char *p, uint32_t length, int marker, jpeg_state *j);

// How a scan's data ends.
enum scan_end {
    scan_at_marker,     // at the marker that follows it
    scan_end_unsure,    // at the marker, but the decoder would look for it otherwise past the last block
    scan_cut_off,       // the file ends first
    scan_unsound,       // refused: the reason is in the state
};

// The scan's data, every block the frame needs, and the marker after it.
scan_end scan_data(byte_reader *r, const scan *s, jpeg_state *j, int *marker);

// A progressive block of the window: where its coefficients are kept.
struct kept_place {
    kept_coefficients *kept;  // null for a block outside the window
    size_t block;
};

// A block of a progressive AC scan (progressive.cpp): the first scan of its
// band, or a refinement scan. `nonzero` marks its coefficients the decoder
// holds nonzero; `eob_run` counts the blocks of an end-of-band run still to
// come, which a first scan's caller passes over (they hold nothing new) and
// a refinement scan goes through. 0 where the data is not sound.
int progressive_ac_first(bit_reader *b, const scan *s, jpeg_state *j, uint64_t *nonzero, kept_place at,
                         uint32_t *eob_run);
int progressive_ac_refine(bit_reader *b, const scan *s, jpeg_state *j, uint64_t *nonzero, kept_place at,
                          uint32_t *eob_run);

// Once no scan comes any more: what the scans kept of every block, given
// back.
void free_scans(jpeg_state *j);

// A block of the window, dequantised (16-bit products, in natural order)
// into `data`, transformed into component k's samples.
static inline void transform_block(jpeg_state *j, int k, int x, int y, short data[64]) {
    jpeg_rows *rows = &j->part.rows;
    rows->kernels->idct(jpeg_rows_block(rows, k, x, y), j->part.window.component[k].width * 8, data);
}

// How the decoder reads the colours, from what the file has said so far.
static inline jpeg_colour colour_so_far(const jpeg_state *j) {
    return jpeg_colour_of(j->frame.components, j->rgb_names, j->jfif, j->adobe_transform);
}

// At the end marker: every row of the part not yet handed on, in `colour`.
void hand_on_the_rest(jpeg_state *j, jpeg_colour colour);
// A progressive part's kept coefficients dequantised and transformed, and
// their rows handed on in `colour`, a row of MCUs at a time.
void coefficients_to_rows(jpeg_state *j, jpeg_colour colour);
// The eighth's rows, from the blocks' DC values, handed on in `colour`. 0
// (the file refused) for no memory.
int eighth_rows(jpeg_state *j, jpeg_colour colour);
