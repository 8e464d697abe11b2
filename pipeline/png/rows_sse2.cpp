// The PNG filters undone with SSE2, a pixel at a time, for pixels of 3, 4,
// 6 or 8 bytes; one row, two, or four together. Each gives exactly what the
// plain loop (png_unfilter_plain, rows.cpp) gives; rows.cpp picks them.
#include "pipeline/png/rows_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <stddef.h>
#include <string.h>

// A pixel's 3 to 8 bytes side by side in 16-bit lanes. Exactly: put
// together and taken apart in general registers, for a byte copy through
// memory would make each pixel wait for the store of the one before.
static inline __attribute__((always_inline)) uint64_t load_bytes(const unsigned char *p, size_t bpp) {
    uint32_t low = 0, high = 0;
    if (bpp >= 4) {
        memcpy(&low, p, 4);
        if (bpp == 8) memcpy(&high, p + 4, 4);
        if (bpp == 6) { uint16_t h; memcpy(&h, p + 4, 2); high = h; }
    } else {
        uint16_t l;
        memcpy(&l, p, 2);
        low = (uint32_t)l | (uint32_t)p[2] << 16;
    }
    return (uint64_t)high << 32 | low;
}

static inline __attribute__((always_inline)) void store_bytes(unsigned char *p, uint64_t v, size_t bpp) {
    const uint32_t low = (uint32_t)v, high = (uint32_t)(v >> 32);
    if (bpp >= 4) {
        memcpy(p, &low, 4);
        if (bpp == 8) memcpy(p + 4, &high, 4);
        if (bpp == 6) { const uint16_t h = (uint16_t)high; memcpy(p + 4, &h, 2); }
    } else {
        const uint16_t l = (uint16_t)low;
        memcpy(p, &l, 2);
        p[2] = (unsigned char)(low >> 16);
    }
}

static inline __attribute__((always_inline)) __m128i load_pixel(const unsigned char *p, size_t bpp) {
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)load_bytes(p, bpp)), _mm_setzero_si128());
}

static inline __attribute__((always_inline)) void store_pixel(unsigned char *p, __m128i v, size_t bpp) {
    store_bytes(p, (uint64_t)_mm_cvtsi128_si64(_mm_packus_epi16(v, v)), bpp);
}

// Or in one move of 4 or 8 bytes, which past a pixel of 3 or 6 bytes
// reaches into the next one: that pixel is read before the move writes over
// its first bytes, and written whole after. Lanes past the pixel carry
// whatever they hold through lane-wise arithmetic and are never stored
// where they stay.
static inline size_t move_size(size_t bpp) { return bpp <= 4 ? 4 : 8; }

static inline __attribute__((always_inline)) __m128i load_moved(const unsigned char *p, size_t bpp) {
    __m128i v;
    if (bpp <= 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        v = _mm_cvtsi32_si128((int)w);
    } else {
        v = _mm_loadl_epi64((const __m128i *)(const void *)p);
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}

static inline __attribute__((always_inline)) void store_moved(unsigned char *p, __m128i v, size_t bpp) {
    const __m128i packed = _mm_packus_epi16(v, v);
    if (bpp <= 4) {
        const uint32_t w = (uint32_t)_mm_cvtsi128_si32(packed);
        memcpy(p, &w, 4);
    } else {
        _mm_storel_epi64((__m128i *)(void *)p, packed);
    }
}

static inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The Paeth predictor over a pixel's lanes, the same comparisons in the
// same order of preference as the plain loop's, except that lanes set in `forced`
// take `instead` rather than the left neighbour, whatever the comparisons
// say. Each pixel waits for the one to its left, so what depends only on
// the row above (b − c, and |b − c|) is worked out beside that chain, and
// a + b − 2c is taken as (b − c) + (a − c).
static inline __attribute__((always_inline)) __m128i paeth_or(__m128i a, __m128i b, __m128i c, __m128i forced,
                                                               __m128i instead) {
    const __m128i b_c = _mm_sub_epi16(b, c), pa = abs16(b_c);
    const __m128i a_c = _mm_sub_epi16(a, c);
    const __m128i pb = abs16(a_c), pc = abs16(_mm_add_epi16(b_c, a_c));
    const __m128i not_a = _mm_andnot_si128(forced, _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)));  // pa > pb or pa > pc
    const __m128i use_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_c, c), _mm_andnot_si128(use_c, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, instead));
}

static inline __attribute__((always_inline)) __m128i paeth_pixel(__m128i a, __m128i b, __m128i c) {
    return paeth_or(a, b, c, _mm_setzero_si128(), a);
}

// The pixel filter `type` (Sub, Average or Paeth) gives from its filtered
// bytes x and its left, upper and upper-left neighbours. The lanes' high
// bytes are zero, so a byte-wise add is the sum modulo 256, and (a + b) >> 1
// stays below 256.
static inline __attribute__((always_inline)) __m128i unfiltered(int type, __m128i x, __m128i a, __m128i b,
                                                                 __m128i c) {
    switch (type) {
    case 1: return _mm_add_epi8(x, a);
    case 3: return _mm_add_epi8(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1));
    default: return _mm_add_epi8(x, paeth_pixel(a, b, c));
    }
}

// One row. While a move from the next pixel stays inside the row, each
// pixel's filtered bytes are read with one move, a pixel ahead; the last
// pixels are read and written exactly.
static inline __attribute__((always_inline)) void one_by_pixel(int type, unsigned char *row, const unsigned char *prior,
                                                                size_t n, size_t bpp) {
    const size_t move = move_size(bpp);
    __m128i a = _mm_setzero_si128(), c = a, x = a;
    size_t i = 0;
    if (n >= bpp + move) {
        x = load_moved(row, bpp);
        for (; i + bpp + move <= n; i += bpp) {
            const __m128i b = type == 1 ? a : load_moved(prior + i, bpp);
            a = unfiltered(type, x, a, b, c);
            x = load_moved(row + i + bpp, bpp);
            store_moved(row + i, a, bpp);
            c = b;
        }
    } else if (n >= bpp) {
        x = load_pixel(row, bpp);
    }
    for (; i + bpp <= n; i += bpp) {
        const __m128i b = type == 1 ? a : load_pixel(prior + i, bpp);
        a = unfiltered(type, x, a, b, c);
        if (i + 2 * bpp <= n) x = load_pixel(row + i + bpp, bpp);
        store_pixel(row + i, a, bpp);
        c = b;
    }
}

// Two rows at once: each row's pixels wait on one another, but the two
// rows' chains do not, so the second row's pixel is worked out beside the
// first row's. Its upper neighbours are the first row's pixels just made,
// still in registers.
struct two_rows {
    unsigned char *row1, *row2;
    const unsigned char *prior;
    __m128i x1, x2;  // the rows' next filtered pixels, read ahead of the stores that may reach them
    __m128i a1, a2;  // the last pixels made
    __m128i c1, c2;  // and their upper neighbours
};

// The pixel at byte i of both rows: with moves where `whole`, otherwise
// exactly.
static inline __attribute__((always_inline)) void two_step(two_rows *s, int type1, int type2, size_t i, size_t n,
                                                            size_t bpp, int whole) {
    const __m128i b1 = type1 == 1 ? s->a1 : whole ? load_moved(s->prior + i, bpp) : load_pixel(s->prior + i, bpp);
    s->a1 = unfiltered(type1, s->x1, s->a1, b1, s->c1);
    s->a2 = unfiltered(type2, s->x2, s->a2, s->a1, s->c2);
    if (whole) {
        s->x1 = load_moved(s->row1 + i + bpp, bpp);
        s->x2 = load_moved(s->row2 + i + bpp, bpp);
        store_moved(s->row1 + i, s->a1, bpp);
        store_moved(s->row2 + i, s->a2, bpp);
    } else {
        if (i + 2 * bpp <= n) {
            s->x1 = load_pixel(s->row1 + i + bpp, bpp);
            s->x2 = load_pixel(s->row2 + i + bpp, bpp);
        }
        store_pixel(s->row1 + i, s->a1, bpp);
        store_pixel(s->row2 + i, s->a2, bpp);
    }
    s->c1 = b1;
    s->c2 = s->a1;
}

// While a move from the next pixel stays inside the rows, with moves; the
// last pixels exactly.
static inline __attribute__((always_inline)) void two_by_pixel(int type1, unsigned char *row1, int type2,
                                                                unsigned char *row2, const unsigned char *prior,
                                                                size_t n, size_t bpp) {
    const size_t move = move_size(bpp);
    two_rows s;
    s.row1 = row1;
    s.row2 = row2;
    s.prior = prior;
    s.a1 = s.a2 = s.c1 = s.c2 = s.x1 = s.x2 = _mm_setzero_si128();
    size_t i = 0;
    if (n >= bpp + move) {
        s.x1 = load_moved(row1, bpp);
        s.x2 = load_moved(row2, bpp);
        for (; i + bpp + move <= n; i += bpp) two_step(&s, type1, type2, i, n, bpp, 1);
    } else if (n >= bpp) {
        s.x1 = load_pixel(row1, bpp);
        s.x2 = load_pixel(row2, bpp);
    }
    for (; i + bpp <= n; i += bpp) two_step(&s, type1, type2, i, n, bpp, 0);
}

// A constant filter and pixel size for each loop, so that its loads and
// stores are single moves.
static inline __attribute__((always_inline)) void one_by_type(int type, unsigned char *row, const unsigned char *prior,
                                                               size_t n, size_t bpp) {
    switch (type) {
    case 1: one_by_pixel(1, row, prior, n, bpp); break;
    case 3: one_by_pixel(3, row, prior, n, bpp); break;
    default: one_by_pixel(4, row, prior, n, bpp); break;
    }
}

static inline __attribute__((always_inline)) void two_by_types(int type1, unsigned char *row1, int type2,
                                                                unsigned char *row2, const unsigned char *prior,
                                                                size_t n, size_t bpp) {
    switch (type1 * 8 + type2) {
    case 1 * 8 + 1: two_by_pixel(1, row1, 1, row2, prior, n, bpp); break;
    case 1 * 8 + 3: two_by_pixel(1, row1, 3, row2, prior, n, bpp); break;
    case 1 * 8 + 4: two_by_pixel(1, row1, 4, row2, prior, n, bpp); break;
    case 3 * 8 + 1: two_by_pixel(3, row1, 1, row2, prior, n, bpp); break;
    case 3 * 8 + 3: two_by_pixel(3, row1, 3, row2, prior, n, bpp); break;
    case 3 * 8 + 4: two_by_pixel(3, row1, 4, row2, prior, n, bpp); break;
    case 4 * 8 + 1: two_by_pixel(4, row1, 1, row2, prior, n, bpp); break;
    case 4 * 8 + 3: two_by_pixel(4, row1, 3, row2, prior, n, bpp); break;
    default: two_by_pixel(4, row1, 4, row2, prior, n, bpp); break;
    }
}

// Four rows at once, a pixel of each row a pixel behind the row above it, so
// that four chains of pixels are under way together. Step i makes pixel i
// of the first row, i - 1 of the second, i - 2 of the third and i - 3 of
// the fourth; each pixel's left and upper neighbours were made the step
// before (the first row's upper neighbours are the row before, all made):
//
//     step     0   1   2   3   4   5   6 ...  n-1   n  n+1 n+2
//     row 1   [0] [1] [2] [3] [4] [5] [6] ... [n-1]
//     row 2       [0] [1] [2] [3] [4] [5] ... [n-2][n-1]
//     row 3           [0] [1] [2] [3] [4] ... [n-3][n-2][n-1]
//     row 4               [0] [1] [2] [3] ... [n-4][n-3][n-2][n-1]
//
// The first three steps and the last three leave some rows idle; the steps
// between have a pixel of every row. A pixel's samples lie
// in four 16-bit lanes (the fourth, past a pixel of three samples, the next
// pixel's first, carried along and never stored where it stays), two rows'
// pixels in one register: the first row's and the second's in one, the
// third's and the fourth's in the other. Of 16-bit samples only the high
// bytes are undone: a high byte depends on high bytes alone, and the low
// bytes are left with whatever the lanes' zero high bytes write over them.
struct four_rows {
    unsigned char *row[4];
    const unsigned char *prior;
    size_t pixels;      // in each row
    __m128i x1, x2;     // the rows' next filtered pixels, read ahead of the stores that may reach them
    __m128i a1, a2;     // the last pixels made: rows 1 and 2, rows 3 and 4
    __m128i b1, b2;     // and their upper neighbours
    __m128i not_paeth1, average1, not_paeth2, average2;  // lanes whose row has another filter type, or Average
};

static inline __attribute__((always_inline)) __m128i load_four(const unsigned char *p, size_t bpp, int whole) {
    if (bpp >= 6) {
        const __m128i high = _mm_set1_epi16(0xFF);
        if (whole) return _mm_and_si128(_mm_loadl_epi64((const __m128i *)(const void *)p), high);
        return _mm_and_si128(_mm_cvtsi64_si128((long long)load_bytes(p, bpp)), high);
    }
    return whole ? load_moved(p, bpp) : load_pixel(p, bpp);
}

static inline __attribute__((always_inline)) void store_four(unsigned char *p, __m128i v, size_t bpp, int whole) {
    if (bpp >= 6) {
        if (whole) _mm_storel_epi64((__m128i *)(void *)p, v);
        else store_bytes(p, (uint64_t)_mm_cvtsi128_si64(v), bpp);
        return;
    }
    if (whole) store_moved(p, v, bpp);
    else store_pixel(p, v, bpp);
}

// One filter type for every lane (1, 3 or 4), or 0: each lane's own, Paeth
// where `not_paeth` is clear, otherwise Average where `average` is set and
// Sub where not. Those lanes take the left neighbour or the mean in place
// of Paeth's left neighbour, so the lanes' types cost the chain one step.
static inline __attribute__((always_inline)) __m128i four_unfiltered(int type, __m128i not_paeth, __m128i average,
                                                                      __m128i x, __m128i a, __m128i b, __m128i c) {
    if (type) return unfiltered(type, x, a, b, c);
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    const __m128i a_or_mean = _mm_or_si128(_mm_and_si128(average, mean), _mm_andnot_si128(average, a));
    return _mm_add_epi8(x, paeth_or(a, b, c, not_paeth, a_or_mean));
}

// Step i: row k's pixel i − k. `whole` where every pixel of the step and the
// next one lies inside its row with a move's reach to spare; otherwise each
// pixel is read and written exactly, and only where it is one of the row's.
static inline __attribute__((always_inline)) void four_step(four_rows *s, int type, size_t i, size_t bpp, int whole) {
    const size_t n = s->pixels;
    const __m128i above = whole || i < n ? load_four(s->prior + i * bpp, bpp, whole) : _mm_setzero_si128();
    const __m128i b1 = _mm_unpacklo_epi64(above, s->a1);
    const __m128i b2 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(s->a1), _mm_castsi128_pd(s->a2), 1));
    __m128i a1 = four_unfiltered(type, s->not_paeth1, s->average1, s->x1, s->a1, b1, s->b1);
    __m128i a2 = four_unfiltered(type, s->not_paeth2, s->average2, s->x2, s->a2, b2, s->b2);
    if (!whole && i < 3) {
        // Rows not yet started: their pixel left of the first is zero, and so
        // is the one above that.
        const __m128i ones = _mm_set1_epi16(-1);
        a1 = _mm_and_si128(a1, _mm_unpacklo_epi64(ones, i >= 1 ? ones : _mm_setzero_si128()));
        a2 = _mm_and_si128(a2, _mm_unpacklo_epi64(i >= 2 ? ones : _mm_setzero_si128(), _mm_setzero_si128()));
    }
    const __m128i made[4] = {a1, _mm_unpackhi_epi64(a1, a1), a2, _mm_unpackhi_epi64(a2, a2)};
    __m128i x[4];
    for (size_t k = 0; k < 4; ++k) {
        const ptrdiff_t next = (ptrdiff_t)i + 1 - (ptrdiff_t)k;  // the row's pixel in the next step
        if (whole) x[k] = load_four(s->row[k] + (size_t)next * bpp, bpp, 1);
        else x[k] = next >= 0 && next < (ptrdiff_t)n ? load_four(s->row[k] + (size_t)next * bpp, bpp, 0) : _mm_setzero_si128();
    }
    s->x1 = _mm_unpacklo_epi64(x[0], x[1]);
    s->x2 = _mm_unpacklo_epi64(x[2], x[3]);
    for (size_t k = 0; k < 4; ++k) {
        const ptrdiff_t j = (ptrdiff_t)i - (ptrdiff_t)k;  // the row's pixel made in this step
        if (whole || (j >= 0 && j < (ptrdiff_t)n)) store_four(s->row[k] + (size_t)j * bpp, made[k], bpp, whole);
    }
    s->a1 = a1;
    s->a2 = a2;
    s->b1 = b1;
    s->b2 = b2;
}

static inline __attribute__((always_inline)) void four_by_pixel(four_rows *s, int type, size_t bpp) {
    const size_t n = s->pixels;
    size_t i = 0;
    for (; i < 3; ++i) four_step(s, type, i, bpp, 0);
    for (; i + 3 <= n; ++i) four_step(s, type, i, bpp, 1);
    for (; i < n + 3; ++i) four_step(s, type, i, bpp, 0);
}

static inline __attribute__((always_inline)) void four_by_type(four_rows *s, int type, size_t bpp) {
    switch (type) {  // never Sub alone: two rows at a time take those
    case 3: four_by_pixel(s, 3, bpp); break;
    case 4: four_by_pixel(s, 4, bpp); break;
    default: four_by_pixel(s, 0, bpp); break;
    }
}

int png_unfilter_sse2(const png_format *f, int type, unsigned char *row, const unsigned char *prior, size_t length) {
    const size_t bpp = (size_t)f->pixel_bytes;
    if (!(type == 1 || (prior && (type == 3 || type == 4))) || bpp < 3 || length % bpp != 0) return 0;
    switch (bpp) {
    case 3: one_by_type(type, row, prior, length, 3); return 1;
    case 4: one_by_type(type, row, prior, length, 4); return 1;
    case 6: one_by_type(type, row, prior, length, 6); return 1;
    case 8: one_by_type(type, row, prior, length, 8); return 1;
    default: return 0;
    }
}

int png_unfilter_two_sse2(const png_format *f, int type1, unsigned char *row1, int type2, unsigned char *row2,
                          const unsigned char *prior, size_t length) {
    const size_t bpp = (size_t)f->pixel_bytes;
    const int chained1 = type1 == 1 || type1 == 3 || type1 == 4, chained2 = type2 == 1 || type2 == 3 || type2 == 4;
    if (!prior || !chained1 || !chained2 || bpp < 3 || length % bpp != 0) return 0;
    switch (bpp) {
    case 3: two_by_types(type1, row1, type2, row2, prior, length, 3); return 1;
    case 4: two_by_types(type1, row1, type2, row2, prior, length, 4); return 1;
    case 6: two_by_types(type1, row1, type2, row2, prior, length, 6); return 1;
    case 8: two_by_types(type1, row1, type2, row2, prior, length, 8); return 1;
    default: return 0;
    }
}

int png_unfilter_four_sse2(const png_format *f, const int types[4], unsigned char *const rows[4],
                           const unsigned char *prior, size_t length) {
    const size_t bpp = (size_t)f->pixel_bytes;
    const int samples_fit = (f->depth == 8 && (bpp == 3 || bpp == 4)) || (f->depth == 16 && (bpp == 6 || bpp == 8));
    if (!prior || !samples_fit || length % bpp != 0 || length / bpp < 3) return 0;
    int subs = 0;
    for (int k = 0; k < 4; ++k) {
        if (types[k] != 1 && types[k] != 3 && types[k] != 4) return 0;
        subs += types[k] == 1;
    }
    if (subs == 4) return 0;  // Sub has no row above to wait on: two at a time go faster
    four_rows s;
    memset(&s, 0, sizeof s);
    for (int k = 0; k < 4; ++k) s.row[k] = rows[k];
    s.prior = prior;
    s.pixels = length / bpp;
    const __m128i ones = _mm_set1_epi16(-1), none = _mm_setzero_si128();
    s.not_paeth1 = _mm_unpacklo_epi64(types[0] != 4 ? ones : none, types[1] != 4 ? ones : none);
    s.not_paeth2 = _mm_unpacklo_epi64(types[2] != 4 ? ones : none, types[3] != 4 ? ones : none);
    s.average1 = _mm_unpacklo_epi64(types[0] == 3 ? ones : none, types[1] == 3 ? ones : none);
    s.average2 = _mm_unpacklo_epi64(types[2] == 3 ? ones : none, types[3] == 3 ? ones : none);
    s.x1 = load_four(rows[0], bpp, 0);
    const int type = types[0] == types[1] && types[0] == types[2] && types[0] == types[3] ? types[0] : 0;
    switch (bpp) {
    case 3: four_by_type(&s, type, 3); break;
    case 4: four_by_type(&s, type, 4); break;
    case 6: four_by_type(&s, type, 6); break;
    default: four_by_type(&s, type, 8); break;
    }
    return 1;
}
#endif
