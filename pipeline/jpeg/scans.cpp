// The scans' entropy-coded data, decoded code by code into exactly the blocks
// the frame needs. Of the blocks outside the part's window only the DC
// values and, for a progressive JPEG, which coefficients are nonzero are
// kept; for the frame's eighth, every block's DC value. A sequential block
// of the window is dequantised as the decoder dequantises it and
// transformed into its component's samples as it is
// decoded; a progressive one is kept whole, coefficient by coefficient as
// the decoder builds it, until the end marker (part.cpp).
#include <stdlib.h>
#include <string.h>

#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/state.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// A component of the scan while its data is read: the frame's component k,
// the DC value the decoder predicts, and where its blocks go.
struct scan_component {
    int k;
    const frame_component *frame;
    int h, v;          // its blocks in an MCU
    int32_t dc_value;  // the DC value of the last block read
    uint64_t *nonzero;
    const window_blocks *window;
    kept_coefficients *kept;
};

// A DC value kept for the eighth, which has no need of more than 16 bits.
static inline int16_t dc_kept(int32_t value) {
    return (int16_t)(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}

// A DC difference: its bit count, then that many bits. It moves the
// component's DC value, which must stay within the limit.
static inline __attribute__((always_inline)) int dc_difference(bit_reader *b, const huffman_table *dc,
                                                                int32_t *dc_value) {
    uint32_t bits;
    int t = decode_symbol(b, dc);
    if (t < 0 || !take_bits(b, t, &bits)) return 0;
    int32_t difference = t ? extend(bits, t) : 0;
    *dc_value += difference;
    return *dc_value >= -dc_value_limit && *dc_value <= dc_value_limit;
}

// A sequential block's AC codes. With `data`, each coefficient goes there
// dequantised, at its place in natural order, as the decoder stores it (a
// 16-bit product); without, the codes are only gone through. Inlined for
// each, so that the loop for blocks outside the window keeps the bit
// reader in registers and stores nothing.
static inline __attribute__((always_inline)) int sequential_ac(bit_reader *b, const huffman_table *ac, short *data,
                                                                const uint16_t *quant, const unsigned char *natural) {
    uint32_t bits;
    for (int k = 1; k < 64;) {
        // Most codes come with their extra bits in one look-up.
        if (b->count < 16) fill_bits(b);
        const uint32_t whole = ac->whole_ac[b->bits >> (64 - whole_ac_bits)];
        const int taken = (int)(whole & whole_ac_length);
        if (whole && taken <= b->count) {
            bits = (uint32_t)(b->bits >> (64 - taken));
            b->bits <<= taken;
            b->count -= taken;
            if (whole & whole_ac_end) break;
            if (!(whole & whole_ac_coefficient)) {
                k += 16;
                continue;
            }
            k += (int)(whole >> whole_ac_run_shift & 15);
            if (k > 63) return 0;
            if (data) {
                const int size = (int)(whole >> whole_ac_size_shift & 15);
                const int z = natural[k];
                data[z] = (short)(extend(bits & ((1u << size) - 1), size) * quant[z]);
            }
            ++k;
            continue;
        }
        int rs = decode_symbol(b, ac);
        if (rs < 0) return 0;
        int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run != 15) break;
            k += 16;
            continue;
        }
        k += run;
        if (k > 63 || !take_bits(b, size, &bits)) return 0;
        if (data) {
            const int z = natural[k];
            data[z] = (short)(extend(bits, size) * quant[z]);
        }
        ++k;
    }
    return 1;
}

// A block's 64 coefficients set to 0 before its codes come. GCC makes a
// memset of this size `rep stos`, which takes longer to start than eight
// 16-byte stores take in all, for each of the window's blocks. `data` is
// 16-byte aligned, as those stores need.
static inline void clear_block(short *data) {
#ifdef __SSE2__
    for (int i = 0; i < 64; i += 8) _mm_store_si128((__m128i *)(data + i), _mm_setzero_si128());
#else
    memset(data, 0, 64 * sizeof *data);
#endif
}

// A sequential block of scan component i; `in_window`, one of the window's,
// at block column x and row y, transformed into the component's samples.
static inline __attribute__((always_inline)) int sequential_block(bit_reader *b, const scan *s, int i,
                                                                   scan_component *c, jpeg_state *j, int in_window,
                                                                   int x, int y) {
    if (!dc_difference(b, s->dc[i], &c->dc_value)) return 0;
    if (!in_window) return sequential_ac(b, s->ac[i], NULL, NULL, NULL);
    alignas(16) short data[64];
    clear_block(data);
    const uint16_t *quant = j->quant[c->frame->quant];
    data[0] = (short)(c->dc_value * quant[0]);
    if (!sequential_ac(b, s->ac[i], data, quant, j->natural)) return 0;
    transform_block(j, c->k, x, y, data);
    return 1;
}

// Where a progressive block of the window is kept; none for a block outside
// it, or once the part is given up.
static inline kept_place kept_place_of(const scan_component *c, int x, int y) {
    kept_place at = {NULL, 0};
    const window_blocks *w = c->window;
    if (!c->kept->blocks || (unsigned)(x - w->x) >= (unsigned)w->width || (unsigned)(y - w->y) >= (unsigned)w->height)
        return at;
    at.kept = c->kept;
    at.block = (size_t)(y - w->y) * (size_t)w->width + (size_t)(x - w->x);
    return at;
}

// A progressive block's DC coefficient: the first scan sets it, refinement
// scans add a bit. (The decoder's first scan clears the whole block too,
// which comes before any other scan of it.) The DC coefficient is kept in
// 16 bits in every block, so setting it never widens them and cannot fail.
static int progressive_dc(bit_reader *b, const scan *s, int i, int32_t *dc_value, kept_place at) {
    uint32_t bits;
    if (s->high) {
        if (!take_bits(b, 1, &bits)) return 0;
        if (at.kept && bits) kept_set(at.kept, at.block, 0, (int16_t)(kept_value(at.kept, at.block, 0) + (1 << s->low)));
        return 1;
    }
    if (!dc_difference(b, s->dc[i], dc_value)) return 0;
    if (at.kept) kept_set(at.kept, at.block, 0, (int16_t)(*dc_value * (1 << s->low)));
    return 1;
}

// The same for the eighth, which has no window: the value goes to `dc`
// (null once the file is left whole).
static int progressive_dc_of_eighth(bit_reader *b, const scan *s, int i, int32_t *dc_value, int16_t *dc) {
    uint32_t bits;
    if (s->high) {
        if (!take_bits(b, 1, &bits)) return 0;
        if (dc && bits) *dc = dc_kept(*dc + (1 << s->low));
        return 1;
    }
    if (!dc_difference(b, s->dc[i], dc_value)) return 0;
    if (dc) *dc = dc_kept(*dc_value * (1 << s->low));
    return 1;
}

// What a scan's blocks hold, chosen once a scan: each kind has a loop over
// the blocks of its own. A sequential or DC scan for the eighth keeps each
// block's DC value.
enum block_kind {
    sequential_blocks,
    sequential_eighth_blocks,
    dc_blocks,
    dc_eighth_blocks,
    ac_first_blocks,
    ac_refine_blocks,
};

static block_kind block_kind_of(const scan *s, const jpeg_state *j) {
    const int eighth = j->part.mode == part_eighth;
    if (!j->frame.progressive) return eighth ? sequential_eighth_blocks : sequential_blocks;
    if (s->start == 0) return eighth ? dc_eighth_blocks : dc_blocks;
    return s->high ? ac_refine_blocks : ac_first_blocks;
}

// Where the eighth keeps the DC value of the block at block column x and row
// y, read where the part keeps them (a file left whole mid-scan has given
// them back); null without.
static inline int16_t *eighth_dc(const jpeg_state *j, const scan_component *c, int x, int y) {
    int16_t *dc = j->part.dc[c->k];
    return dc ? dc + (size_t)y * (size_t)c->frame->grid_width + (size_t)x : NULL;
}

// One block of scan component i, at block column x and row y; `in_window`,
// one of the window's.
static inline __attribute__((always_inline)) int decode_block(bit_reader *b, const scan *s, jpeg_state *j, int i,
                                                              scan_component *c, int x, int y, uint32_t *eob_run,
                                                              int in_window, block_kind kind) {
    if (kind == sequential_blocks) {
        if (in_window && j->part.mode != part_none) return sequential_block(b, s, i, c, j, 1, x, y);
        return sequential_block(b, s, i, c, j, 0, x, y);
    }
    if (kind == sequential_eighth_blocks) {
        if (!sequential_block(b, s, i, c, j, 0, x, y)) return 0;
        int16_t *dc = eighth_dc(j, c, x, y);
        if (dc) *dc = dc_kept(c->dc_value);
        return 1;
    }
    if (kind == dc_eighth_blocks) return progressive_dc_of_eighth(b, s, i, &c->dc_value, eighth_dc(j, c, x, y));
    if (kind == ac_first_blocks && *eob_run > 0) {  // a block of an end-of-band run: nothing in it
        --*eob_run;
        return 1;
    }
    const kept_place at = in_window ? kept_place_of(c, x, y) : kept_place{NULL, 0};
    if (kind == dc_blocks) return progressive_dc(b, s, i, &c->dc_value, at);
    uint64_t *nonzero = &c->nonzero[(size_t)y * (size_t)c->frame->grid_width + (size_t)x];
    return kind == ac_refine_blocks ? progressive_ac_refine(b, s, j, nonzero, at, eob_run)
                                    : progressive_ac_first(b, s, j, nonzero, at, eob_run);
}

// Between restart intervals: the bits left are padding, and the next marker
// must be the restart marker. The decoder looks for the marker only while it
// holds fewer than 24 bits it has not used; with more left it ends the scan
// there and refuses the file at the marker. Such a file is left to it.
static int restart(bit_reader *b, jpeg_state *j) {
    uint64_t left = 0;
    for (;;) {
        left += (uint64_t)b->count;
        b->bits = 0;
        b->count = 0;
        if (b->marker) break;
        fill_bits(b);
    }
    if (left >= 24) leave_whole(j, whole_restart_early);
    if (!is_restart_marker(b->marker)) return 0;
    b->marker = 0;
    return 1;
}

// Before each MCU: once the restart interval's MCUs (`to_go` of them still to
// come) have all been read, the restart marker, and the end-of-band run and
// the DC values start anew. Counted down, not divided: this runs before
// every MCU.
static inline int begin_mcu(bit_reader *b, const scan *s, scan_component *c, uint32_t *to_go, uint32_t *eob_run,
                            jpeg_state *j) {
    if (*to_go == 0) {
        *to_go = j->restart_interval;
        *eob_run = 0;
        for (int i = 0; i < s->count; ++i) c[i].dc_value = 0;
        if (!restart(b, j)) return 0;
    }
    --*to_go;
    return 1;
}

// Why a scan's data is not sound: a DC value beyond the limit, or anything
// else wrong in it.
static scan_end unsound(const scan *s, const scan_component *c, jpeg_state *j) {
    for (int i = 0; i < s->count; ++i) {
        const int32_t value = c[i].dc_value;
        if (value < -dc_value_limit || value > dc_value_limit) refuse(j, refusal_dc_overflow);
    }
    refuse(j, refusal_scan_data);
    return scan_unsound;
}

// Every block of the scan, in the order the data holds them; 0 when the data
// is not sound. Inlined once for each kind of block.
static inline __attribute__((always_inline)) int scan_blocks(bit_reader *b, const scan *s, scan_component *sc,
                                                             jpeg_state *j, block_kind kind) {
    uint32_t eob_run = 0;
    // Without a restart interval, more than any scan has.
    uint32_t to_go = j->restart_interval ? j->restart_interval : UINT32_MAX;
    const jpeg_frame *f = &j->frame;
    jpeg_part *p = &j->part;
    if (s->count == 1) {
        // One component: its own blocks, row by row, each an MCU of its own.
        scan_component *c = &sc[0];
        const window_blocks *w = c->window;
        int width, height;
        scan_block_grid(f, c->frame, 0, &width, &height);
        for (int y = 0; y < height; ++y) {
            int in_window_row = (unsigned)(y - w->y) < (unsigned)w->height;
            for (int x = 0; x < width; ++x) {
                int in_window = in_window_row && (unsigned)(x - w->x) < (unsigned)w->width;
                if (!begin_mcu(b, s, sc, &to_go, &eob_run, j) ||
                    !decode_block(b, s, j, 0, c, x, y, &eob_run, in_window, kind))
                    return 0;
            }
            // A frame's one component, streamed: its rows go on a row of
            // blocks at a time.
            if (in_window_row && p->mode == part_streamed) {
                jpeg_rows_ready(&p->rows, c->k, (y + 1) * 8);
                jpeg_rows_hand_on(&p->rows, colour_so_far(j), p->sink);
            }
            if (sink_stops(p->sink)) return refuse(j, refusal_stopped);
        }
    } else {
        const jpeg_window *w = &p->window;
        for (int my = 0; my < f->mcuy; ++my) {
            int in_window_row = my >= w->mcu_top && my < w->mcu_bottom;
            for (int mx = 0; mx < f->mcux; ++mx) {
                int in_window = in_window_row && mx >= w->mcu_left && mx < w->mcu_right;
                if (!begin_mcu(b, s, sc, &to_go, &eob_run, j)) return 0;
                for (int i = 0; i < s->count; ++i) {
                    scan_component *c = &sc[i];
                    for (int v = 0; v < c->v; ++v)
                        for (int h = 0; h < c->h; ++h)
                            if (!decode_block(b, s, j, i, c, mx * c->h + h, my * c->v + v, &eob_run, in_window, kind))
                                return 0;
                }
            }
            if (in_window_row && p->mode == part_streamed) {
                for (int k = 0; k < f->components; ++k) jpeg_rows_ready(&p->rows, k, (my + 1) * f->component[k].v * 8);
                jpeg_rows_hand_on(&p->rows, colour_so_far(j), p->sink);
            }
            if (sink_stops(p->sink)) return refuse(j, refusal_stopped);
        }
    }
    return 1;
}

// A progressive component's first AC scan marks its blocks' nonzero
// coefficients from here on. 0 (the file refused) for no memory.
static int mark_nonzero(const scan *s, jpeg_state *j) {
    if (!j->frame.progressive || s->start == 0) return 1;
    component_scans *coded = &j->coded[s->component[0]];
    if (coded->nonzero) return 1;
    const frame_component *c = &j->frame.component[s->component[0]];
    coded->nonzero = (uint64_t *)calloc((size_t)c->grid_width * (size_t)c->grid_height, sizeof *coded->nonzero);
    return coded->nonzero ? 1 : refuse(j, refusal_out_of_memory);
}

void free_scans(jpeg_state *j) {
    for (int k = 0; k < 4; ++k) {
        free(j->coded[k].nonzero);
        j->coded[k].nonzero = NULL;
    }
}

scan_end scan_data(byte_reader *r, const scan *s, jpeg_state *j, int *marker) {
    if (!mark_nonzero(s, j)) return scan_unsound;
    bit_reader b = {r, 0, 0, 0, 0};
    scan_component sc[4];
    for (int i = 0; i < s->count; ++i) {
        const int k = s->component[i];
        const frame_component *fc = &j->frame.component[k];
        sc[i] = scan_component{k, fc, fc->h, fc->v, 0, j->coded[k].nonzero, &j->part.window.component[k],
                               &j->part.kept[k]};
    }
    int sound = 0;
    switch (block_kind_of(s, j)) {
    case sequential_blocks: sound = scan_blocks(&b, s, sc, j, sequential_blocks); break;
    case sequential_eighth_blocks: sound = scan_blocks(&b, s, sc, j, sequential_eighth_blocks); break;
    case dc_blocks: sound = scan_blocks(&b, s, sc, j, dc_blocks); break;
    case dc_eighth_blocks: sound = scan_blocks(&b, s, sc, j, dc_eighth_blocks); break;
    case ac_first_blocks: sound = scan_blocks(&b, s, sc, j, ac_first_blocks); break;
    case ac_refine_blocks: sound = scan_blocks(&b, s, sc, j, ac_refine_blocks); break;
    }
    if (!sound) return unsound(s, sc, j);
    // Past a scan's last block the decoder looks for the next marker byte by
    // byte from where its reading ahead stopped, and takes the byte after
    // the first 0xFF for the marker: a stuffed 0xFF there, or a fill byte
    // before the marker, gives one it refuses. A scan whose data goes on
    // past its last block with such a byte, or whose marker comes after
    // fill bytes, is not read as the walk reads it.
    int unsure = b.filled;
    for (int n = b.count % 8; n + 8 <= b.count; n += 8)
        if ((uint8_t)(b.bits << n >> 56) == 0xFF) unsure = 1;
    if (b.marker) {
        // A restart marker after the last block is one the decoder refuses.
        if (is_restart_marker(b.marker)) unsure = 1;
        if (b.marker < 0) return scan_cut_off;
        *marker = b.marker;
        return unsure ? scan_end_unsure : scan_at_marker;
    }
    // Padding, bytes an encoder left behind or fill bytes, up to the next
    // marker: the decoder is left to read them its way.
    for (;;) {
        int c = next_byte(r);
        if (c < 0) return scan_cut_off;
        if (c != 0xFF) {
            unsure = 1;
            continue;
        }
        c = next_byte(r);
        if (c == 0xFF) unsure = 1;
        while (c == 0xFF) c = next_byte(r);
        if (c < 0) return scan_cut_off;
        if (c != 0x00 && !is_restart_marker(c)) {
            *marker = c;
            return unsure ? scan_end_unsure : scan_at_marker;
        }
        unsure = 1;
    }
}
