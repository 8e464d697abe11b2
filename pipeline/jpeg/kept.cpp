#include "pipeline/jpeg/kept.h"

#include <stdlib.h>

#include "platform/runtime.h"

int kept_allocate(kept_coefficients *kept, size_t count) {
    kept->count = count;
    kept->wide = 0;
    // Tens of megabytes for a large photo: in large pages where there are any.
    kept->blocks = (unsigned char *)large_block_zeroed(count * kept_narrow_bytes);
    return kept->blocks != NULL;
}

void kept_free(kept_coefficients *kept) {
    free(kept->blocks);
    kept->blocks = NULL;
    kept->count = 0;
}

// From the last block to the first: a block widened reaches only over its own
// narrow bytes and those after them, which were widened already.
int kept_widen(kept_coefficients *kept) {
    unsigned char *blocks = (unsigned char *)large_block_realloc(kept->blocks, kept->count * kept_wide_bytes);
    if (!blocks) return 0;
    kept->blocks = blocks;
    for (size_t i = kept->count; i-- > 0;) {
        int16_t wide[64];
        const unsigned char *narrow = blocks + i * kept_narrow_bytes;
        memcpy(wide, narrow, 2 * kept_wide_coefficients);
        for (int k = kept_wide_coefficients; k < 64; ++k) wide[k] = (int8_t)narrow[kept_wide_coefficients + k];
        memcpy(blocks + i * kept_wide_bytes, wide, sizeof wide);
    }
    kept->wide = 1;
    return 1;
}

// The products in zigzag order, where they are a plain loop, then each put
// in its place.
void kept_dequantised(const kept_coefficients *kept, size_t block, const uint16_t *zigzag_quant,
                      const unsigned char *natural, short *data) {
    const unsigned char *b = kept_block(kept, block);
    int16_t values[64];
    memcpy(values, b, 2 * kept_wide_coefficients);
    if (kept->wide)
        memcpy(values + kept_wide_coefficients, b + 2 * kept_wide_coefficients, 2 * (64 - kept_wide_coefficients));
    else
        for (int k = kept_wide_coefficients; k < 64; ++k) values[k] = (int8_t)b[kept_wide_coefficients + k];
    for (int k = 0; k < 64; ++k) values[k] = (int16_t)(values[k] * zigzag_quant[k]);
    for (int k = 0; k < 64; ++k) data[natural[k]] = values[k];
}
