// A progressive JPEG's AC scans, block by block: the first scan of a band
// gives its coefficients their value, each refinement scan a bit more of
// those already nonzero and new ones of plus or minus one bit. Every
// coefficient is counted nonzero as the decoder holds it, and a block of the
// window is kept as it builds it (kept.h).
#include "pipeline/jpeg/state.h"

// The decoder keeps coefficients in 16 bits and takes one whose value
// shifted left comes to 0 there for a zero in later refinement scans, where
// the walk counts it nonzero: such a file is refused, none has such values.
static inline int ac_value(jpeg_state *j, kept_place at, int k, int32_t value, int shift) {
    const int16_t stored = (int16_t)(value * (1 << shift));
    if (stored == 0) return refuse(j, refusal_progression);
    if (at.kept && !kept_set(at.kept, at.block, k, stored)) return refuse(j, refusal_out_of_memory);
    return 1;
}

int progressive_ac_first(bit_reader *b, const scan *s, jpeg_state *j, uint64_t *nonzero, kept_place at,
                         uint32_t *eob_run) {
    uint32_t bits;
    for (int k = s->start; k <= s->end;) {
        int rs = decode_symbol(b, s->ac[0]);
        if (rs < 0) return 0;
        int run = rs >> 4, size = rs & 15;
        if (size == 0) {
            if (run < 15) {
                if (!take_bits(b, run, &bits)) return 0;
                *eob_run = (1u << run) + bits - 1;
                return 1;
            }
            k += 16;
            continue;
        }
        k += run;
        if (k > s->end || !take_bits(b, size, &bits)) return 0;
        *nonzero |= (uint64_t)1 << k;
        if (!ac_value(j, at, k, extend(bits, size), s->low)) return 0;
        ++k;
    }
    return 1;
}

// A correction bit for nonzero coefficient k of a kept block: where the bit
// is set and the coefficient lacks it, the decoder moves it away from zero.
// 0 for no memory.
static inline int refine(jpeg_state *j, kept_place at, int k, uint32_t bit, int low) {
    const int step = 1 << low;
    if (!bit) return 1;
    const int16_t value = kept_value(at.kept, at.block, k);
    if (value & step) return 1;
    if (kept_set(at.kept, at.block, k, (int16_t)(value > 0 ? value + step : value - step))) return 1;
    return refuse(j, refusal_out_of_memory);
}

// The correction bits of the nonzero coefficients `which` names (bit k for
// coefficient k in zigzag order), one each in that order; a block outside
// the window only skips them.
static inline int correct(bit_reader *b, jpeg_state *j, uint64_t which, kept_place at, int low) {
    uint32_t bits;
    if (at.kept) {
        for (; which; which &= which - 1)
            if (!take_bits(b, 1, &bits) || !refine(j, at, __builtin_ctzll(which), bits, low)) return 0;
        return 1;
    }
    for (int n = __builtin_popcountll(which); n > 0; n -= 16)
        if (!take_bits(b, n < 16 ? n : 16, &bits)) return 0;
    return 1;
}

// A code's run counts the coefficients that are still zero; those passed on
// the way that are nonzero take a correction bit each, and so do all from
// there to the band's end in a block of an end-of-band run.
int progressive_ac_refine(bit_reader *b, const scan *s, jpeg_state *j, uint64_t *nonzero, kept_place at,
                          uint32_t *eob_run) {
    const uint64_t band = (~(uint64_t)0 >> (63 - s->end)) & (~(uint64_t)0 << s->start);
    uint32_t bits;
    int k = s->start;
    if (*eob_run == 0) {
        for (; k <= s->end; ++k) {
            int rs = decode_symbol(b, s->ac[0]);
            if (rs < 0) return 0;
            int run = rs >> 4, size = rs & 15;
            uint32_t sign = 0;
            if (size) {
                if (size != 1 || !take_bits(b, 1, &sign)) return 0;
            } else if (run != 15) {
                if (!take_bits(b, run, &bits)) return 0;
                *eob_run = (1u << run) + bits;
                break;
            }
            do {
                if (*nonzero >> k & 1) {
                    if (!take_bits(b, 1, &bits)) return 0;
                    if (at.kept && !refine(j, at, k, bits, s->low)) return 0;
                } else if (--run < 0) {
                    break;
                }
                ++k;
            } while (k <= s->end);
            if (size) {
                if (k > s->end) return 0;
                *nonzero |= (uint64_t)1 << k;
                if (at.kept && !kept_set(at.kept, at.block, k, (int16_t)(sign ? 1 << s->low : -(1 << s->low))))
                    return refuse(j, refusal_out_of_memory);
            }
        }
    }
    if (*eob_run > 0) {
        // One bit for each nonzero coefficient from k to the band's end.
        if (k <= s->end && !correct(b, j, *nonzero & band & (~(uint64_t)0 << k), at, s->low)) return 0;
        --*eob_run;
    }
    return 1;
}
