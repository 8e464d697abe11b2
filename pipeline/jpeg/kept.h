// A progressive part's coefficients as the decoder holds them until its last
// scan is in: 16 bits each, 64 a block. Kept narrow at first: the first 16
// in zigzag order in 16 bits, the other 48 (where a photo's coefficients
// stay small) in 8, 80 bytes a block; once a value there does not fit, every
// block is widened, in place, to 16 bits for all 64.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum {
    kept_wide_coefficients = 16,  // in 16 bits in a narrow block
    kept_narrow_bytes = 2 * kept_wide_coefficients + (64 - kept_wide_coefficients),
    kept_wide_bytes = 128,
};

struct kept_coefficients {
    unsigned char *blocks;
    size_t count;
    int wide;
};

// `count` blocks, every coefficient 0; 0 for no memory.
int kept_allocate(kept_coefficients *kept, size_t count);
void kept_free(kept_coefficients *kept);

// Every block in 16 bits for all 64; 0 for no memory.
int kept_widen(kept_coefficients *kept);

static inline unsigned char *kept_block(const kept_coefficients *kept, size_t block) {
    return kept->blocks + block * (kept->wide ? (size_t)kept_wide_bytes : (size_t)kept_narrow_bytes);
}

// Coefficient k (zigzag) of a block.
static inline int16_t kept_value(const kept_coefficients *kept, size_t block, int k) {
    const unsigned char *b = kept_block(kept, block);
    if (kept->wide || k < kept_wide_coefficients) {
        int16_t value;
        memcpy(&value, b + 2 * k, 2);
        return value;
    }
    return (int8_t)b[kept_wide_coefficients + k];
}

// 0 for no memory to widen the blocks into.
static inline int kept_set(kept_coefficients *kept, size_t block, int k, int16_t value) {
    if (!kept->wide && k >= kept_wide_coefficients && (value < -128 || value > 127) && !kept_widen(kept)) return 0;
    unsigned char *b = kept_block(kept, block);
    if (kept->wide || k < kept_wide_coefficients)
        memcpy(b + 2 * k, &value, 2);
    else
        b[kept_wide_coefficients + k] = (unsigned char)value;
    return 1;
}

// A block dequantised as the decoder does it (16-bit products) into natural
// order, for the transform: `zigzag_quant` the quantisation values in zigzag
// order, `natural` each coefficient's place in natural order from its place
// in zigzag order (the decoder's table).
void kept_dequantised(const kept_coefficients *kept, size_t block, const uint16_t *zigzag_quant,
                      const unsigned char *natural, short *data);
