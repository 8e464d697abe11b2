// Two output pixels at a time through SSE2, one pixel per lane, for pixels
// whose four neighbours are opaque: each value formed as the plain kernel
// forms it (portrait_scale.cpp), one rounded operation at a time. Compiled,
// like the plain kernel, without fused multiply-add.
#include "pipeline/portrait_scale.h"

#ifdef __SSE2__
#include <emmintrin.h>

// Every byte as a double: a load instead of a conversion.
struct byte_values {
    double of[256];
    constexpr byte_values() : of() {
        for (int v = 0; v < 256; ++v) of[v] = (double)v;
    }
};
static constexpr byte_values byte_value_table;
static const double *const byte_value = byte_value_table.of;

// Output pixels j and j + 1, both with four opaque neighbours; 0 if not.
static inline int scale_opaque_pair(const row_sample *row, const column_table *columns, int32_t j, unsigned char *out) {
    const unsigned char *a[4] = {row->top + columns->near_offset[j], row->top + columns->far_offset[j],
                                 row->bottom + columns->near_offset[j], row->bottom + columns->far_offset[j]};
    const unsigned char *b[4] = {row->top + columns->near_offset[j + 1], row->top + columns->far_offset[j + 1],
                                 row->bottom + columns->near_offset[j + 1], row->bottom + columns->far_offset[j + 1]};
    if ((a[0][3] & a[1][3] & a[2][3] & a[3][3] & b[0][3] & b[1][3] & b[2][3] & b[3][3]) != 255) return 0;

    const __m128d column_rest = _mm_load_pd(&columns->rest[j]);
    const __m128d column_fraction = _mm_load_pd(&columns->fraction[j]);
    const __m128d row_rest = _mm_set1_pd(row->rest);
    const __m128d row_fraction = _mm_set1_pd(row->fraction);
    const __m128d w[4] = {_mm_mul_pd(row_rest, column_rest), _mm_mul_pd(row_rest, column_fraction),
                          _mm_mul_pd(row_fraction, column_rest), _mm_mul_pd(row_fraction, column_fraction)};
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d top = _mm_set1_pd(255.0);
    for (int c = 0; c < 3; ++c) {
        __m128d acc = _mm_mul_pd(_mm_setr_pd(byte_value[a[0][c]], byte_value[b[0][c]]), w[0]);
        for (int k = 1; k < 4; ++k)
            acc = _mm_add_pd(acc, _mm_mul_pd(_mm_setr_pd(byte_value[a[k][c]], byte_value[b[k][c]]), w[k]));
        acc = _mm_min_pd(_mm_add_pd(acc, half), top);
        __m128i bytes = _mm_cvttpd_epi32(acc);
        out[c] = (unsigned char)_mm_cvtsi128_si32(bytes);
        out[3 + c] = (unsigned char)_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    }
    return 1;
}

void scale_row_sse2(const row_sample *row, const column_table *columns, unsigned char *out) {
    // A copy of its own: the bytes stored below cannot be taken for it.
    const row_sample r = *row;
    for (int32_t j = 0; j < crop_output_width; j += 2, out += 6) {
        if (scale_opaque_pair(&r, columns, j, out)) continue;
        scale_pixel(&r, columns, j, out);
        scale_pixel(&r, columns, j + 1, out + 3);
    }
}
#endif
