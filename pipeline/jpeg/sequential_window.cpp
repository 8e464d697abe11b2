// The window of a progressive JPEG, written from its kept coefficients a
// band of rows at a time, each band a sequential JPEG: the frame header,
// then one scan per component over the band's blocks. Each component's
// Huffman tables are made once, from the symbol counts of all its blocks as
// an optimising encoder makes them, and every band codes with them. The
// decoder dequantises and transforms a sequential block exactly as a
// progressive one, so the same coefficients give the same pixels.
#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/jpeg/huffman.h"
#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/window.h"

// How often each symbol occurs in one component's scan: DC bit counts, and
// AC run/size pairs.
struct symbol_counts {
    uint64_t dc[16];
    uint64_t ac[256];
};

// A coefficient or DC difference of up to 15 bits (the decoder takes no
// more); 0 for one beyond. `extended` notes what a baseline JPEG cannot hold.
static int codable(int32_t value, int baseline_bits, int *bits, int *extended) {
    *bits = value_bits(value);
    if (*bits > baseline_bits) *extended = 1;
    return *bits <= 15;
}

// Bit k set when coefficient k (zigzag) is nonzero; eight at a time where
// the processor compares them so.
static uint64_t nonzero_mask(const int16_t *block) {
    uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 16) {
        __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)(block + k)), zero);
        __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128((const __m128i *)(block + k + 8)), zero);
        uint32_t zeros = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(low, high));
        mask |= (uint64_t)(~zeros & 0xFFFFu) << k;
    }
#else
    for (int k = 0; k < 64; ++k) mask |= (uint64_t)(block[k] != 0) << k;
#endif
    return mask;
}

static int count_block(const int16_t *block, int16_t *previous_dc, symbol_counts *counts, int *extended) {
    int bits;
    if (!codable(block[0] - *previous_dc, 11, &bits, extended)) return 0;
    *previous_dc = block[0];
    ++counts->dc[bits];
    int last = 0;  // the last nonzero coefficient coded
    for (uint64_t ac = nonzero_mask(block) & ~(uint64_t)1; ac; ac &= ac - 1) {
        int k = __builtin_ctzll(ac);
        if (!codable(block[k], 10, &bits, extended)) return 0;
        int run = k - last - 1;
        for (; run >= 16; run -= 16) ++counts->ac[0xF0];
        ++counts->ac[run << 4 | bits];
        last = k;
    }
    if (last < 63) ++counts->ac[0x00];
    return 1;
}

// Every band's tables: the AC symbols a band codes are among those of all
// the blocks. Its first DC difference is the first block's own value, so
// the DC table has a code for the bit count of every block's value too.
struct coefficient_tables {
    int extended;  // some value no baseline JPEG holds: the bands' frames are SOF1
    unsigned char body[4][2 * (17 + 256)];  // each component's DHT segment body
    uint32_t size[4];
    huffman_table dc[4], ac[4];
};

// One class of table: the DHT body part, and the table to code with.
static int put_table(const uint64_t *occurrences, int symbols, int table_class, unsigned char *body, uint32_t *size,
                     huffman_table *table) {
    unsigned char *out = body + *size;
    out[0] = (unsigned char)(table_class << 4);
    int n = optimal_huffman_table(occurrences, symbols, out + 1, out + 17);
    *size += 17 + (uint32_t)n;
    return build_huffman_table(table, out + 1, out + 17, (uint32_t)n, table_class == 0);
}

static void put_block(window_bits *sink, const int16_t *block, int16_t *previous_dc, const huffman_table *dc,
                      const huffman_table *ac) {
    int32_t difference = block[0] - *previous_dc;
    *previous_dc = block[0];
    int bits = value_bits(difference);
    window_put_bits(sink, dc->code[bits], dc->code_length[bits]);
    window_put_value(sink, difference, bits);
    int last = 0;
    for (uint64_t left = nonzero_mask(block) & ~(uint64_t)1; left; left &= left - 1) {
        int k = __builtin_ctzll(left);
        int run = k - last - 1;
        for (; run >= 16; run -= 16) window_put_bits(sink, ac->code[0xF0], ac->code_length[0xF0]);
        // The code and the value's bits together: at most 16 + 15 bits.
        bits = value_bits(block[k]);
        const int symbol = run << 4 | bits;
        window_put_bits(sink, (uint32_t)ac->code[symbol] << bits | value_field(block[k], bits),
                        ac->code_length[symbol] + bits);
        last = k;
    }
    if (last < 63) window_put_bits(sink, ac->code[0x00], ac->code_length[0x00]);
}

// Component k's tables, its scan header (`id`) and its blocks.
static int put_scan(jpeg_window *w, const coefficient_tables *t, int k, int id, const int16_t *blocks,
                    size_t count) {
    const unsigned char header[6] = {1, (unsigned char)id, 0x00, 0, 63, 0};
    if (!window_put_segment(w, marker_dht, t->body[k], t->size[k]) ||
        !window_put_segment(w, marker_sos, header, sizeof header))
        return 0;
    int16_t previous_dc = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!window_reserve(w, window_block_room)) return 0;
        window_bits sink = window_begin_block(w);
        put_block(&sink, blocks + i * 64, &previous_dc, &t->dc[k], &t->ac[k]);
        window_end_block(w, &sink);
    }
    return window_end_scan(w);
}

// Rows `first` to `end` − 1 of MCUs, as `height` pixel rows: where component
// k's blocks start, and how many its scan goes over (the blocks its own
// size needs).
static size_t component_blocks(const jpeg_window *w, int k, int first, int height, const int16_t **blocks) {
    const window_component *c = &w->component[k];
    const int rows = ((height * c->v + w->vmax - 1) / w->vmax + 7) / 8;
    *blocks = c->kept + (size_t)first * (size_t)c->v * (size_t)c->keep_width * 64;
    return (size_t)rows * (size_t)c->keep_width;
}

int window_make_coefficient_tables(jpeg_window *w) {
    coefficient_tables *t = (coefficient_tables *)calloc(1, sizeof *t);
    w->tables = t;
    if (!t) return 0;
    t->extended = w->quant_16_bit;
    for (int k = 0; k < w->components; ++k) {
        const int16_t *blocks;
        const size_t count = component_blocks(w, k, 0, w->part.height, &blocks);
        symbol_counts counts;
        memset(&counts, 0, sizeof counts);
        int value_seen[16] = {0};
        int16_t previous_dc = 0;
        for (size_t i = 0; i < count; ++i) {
            const int16_t *block = blocks + i * 64;
            int bits;
            if (!codable(block[0], 11, &bits, &t->extended) ||
                !count_block(block, &previous_dc, &counts, &t->extended))
                return 0;
            value_seen[bits] = 1;
        }
        for (int bits = 0; bits < 16; ++bits)
            if (value_seen[bits] && counts.dc[bits] == 0) counts.dc[bits] = 1;
        if (!put_table(counts.dc, 16, 0, t->body[k], &t->size[k], &t->dc[k]) ||
            !put_table(counts.ac, 256, 1, t->body[k], &t->size[k], &t->ac[k]))
            return 0;
    }
    return 1;
}

int window_coefficient_band(const jpeg_window *w, int first, int end, jpeg_window *band) {
    const coefficient_tables *t = w->tables;
    if (!t) return 0;
    const int mcu_height = 8 * w->vmax;
    const int top = first * mcu_height;
    const int height = (end * mcu_height < w->part.height ? end * mcu_height : w->part.height) - top;
    unsigned char frame[sizeof w->frame];
    memcpy(frame, w->frame, w->frame_length);
    frame[1] = (unsigned char)(height >> 8);
    frame[2] = (unsigned char)height;
    band->size = 0;
    if (!window_put_bytes(band, w->data, w->size) ||
        !window_put_segment(band, t->extended ? marker_sof1 : marker_sof0, frame, w->frame_length))
        return 0;
    for (int k = 0; k < w->components; ++k) {
        const int16_t *blocks;
        const size_t count = component_blocks(w, k, first, height, &blocks);
        if (!put_scan(band, t, k, w->component[k].id, blocks, count)) return 0;
    }
    return window_put_marker(band, marker_eoi);
}
