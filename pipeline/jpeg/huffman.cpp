/*
 * Builds a table's canonical codes length by length from the segment's counts, filling three
 * lookups: maxcode, mincode and first for codes of any length, fast for codes of up to 9 bits,
 * and, for AC tables, whole_ac, which pairs a code with its extra bits. It refuses over-subscribed
 * lengths and DC symbols above 15.
 */
#include "pipeline/jpeg/huffman.h"

#include <string.h>

int build_huffman_table(huffman_table *h, const unsigned char *counts, const unsigned char *values,
                               uint32_t symbols, int is_dc) {
    memset(h, 0, sizeof *h);
    memcpy(h->values, values, symbols);
    int32_t code = 0;
    int32_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        int32_t n = counts[length - 1];
        h->first[length] = k;
        h->mincode[length] = code;
        code += n;
        // code - 1 is this length's last code: three codes of length 1 give code 3, and 2 needs
        // more than one bit.
        if (n && code - 1 >= (1 << length)) return 0;  // over-subscribed, as the decoder refuses too
        h->maxcode[length] = n ? code - 1 : -1;
        if (length <= 9) {
            // A code of `length` bits fills the 2^(9 - length) fast slots that begin with it.
            for (int32_t c = h->mincode[length]; c < code; ++c)
                for (int32_t f = c << (9 - length); f < (c + 1) << (9 - length); ++f)
                    h->fast[f] = (uint16_t)(length << 8 | values[k + c - h->mincode[length]]);
        }
        if (!is_dc && length <= whole_ac_bits) {
            for (int32_t c = h->mincode[length]; c < code; ++c) {
                const int rs = values[k + c - h->mincode[length]], run = rs >> 4, size = rs & 15;
                const int taken = length + size;
                // The entry stays 0, so the walk decodes this code on its own.
                if (taken > whole_ac_bits) continue;
                uint16_t entry = (uint16_t)(taken | size << whole_ac_size_shift | run << whole_ac_run_shift);
                if (size) entry |= whole_ac_coefficient;
                else if (run != 15) entry |= whole_ac_end;
                for (int32_t f = c << (whole_ac_bits - length); f < (c + 1) << (whole_ac_bits - length); ++f)
                    h->whole_ac[f] = entry;
            }
        }
        k += n;
        // Each length's first code doubles the one after the previous length's last.
        code <<= 1;
    }
    // A DC value is a bit count; stb_image 2.27 indexes 17-entry tables with it.
    if (is_dc)
        for (uint32_t i = 0; i < symbols; ++i)
            if (values[i] > 15) return 0;
    h->defined = 1;
    return 1;
}
