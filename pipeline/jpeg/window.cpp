// The window writer: the data block and the marker segments. The bits of the
// blocks go through the inline writer in window.h.
#include "pipeline/jpeg/window.h"

#include <stdlib.h>
#include <string.h>

#include "pipeline/jpeg/markers.h"

void window_drop(jpeg_window *w) {
    free(w->data);
    free(w->row_at);
    for (int k = 0; k < w->components; ++k) free(w->component[k].kept);
    free(w->tables);
    w->tables = NULL;
    w->data = NULL;
    w->row_at = NULL;
    w->components = 0;
    w->size = w->capacity = 0;
}

int window_grow(jpeg_window *w, size_t more) {
    size_t capacity = w->capacity ? w->capacity : (size_t)1 << 16;
    while (capacity - w->size < more) capacity *= 2;
    unsigned char *data = (unsigned char *)realloc(w->data, capacity);
    if (!data) {
        window_drop(w);
        return 0;
    }
    w->data = data;
    w->capacity = capacity;
    return 1;
}

int window_put_segment(jpeg_window *w, int marker, const unsigned char *body, uint32_t length) {
    if (!window_reserve(w, 4 + (size_t)length)) return 0;
    unsigned char *out = w->data + w->size;
    out[0] = 0xFF;
    out[1] = (unsigned char)marker;
    out[2] = (unsigned char)((length + 2) >> 8);
    out[3] = (unsigned char)(length + 2);
    memcpy(out + 4, body, length);
    w->size += 4 + (size_t)length;
    return 1;
}

int window_put_marker(jpeg_window *w, int marker) {
    if (!window_reserve(w, 2)) return 0;
    w->data[w->size++] = 0xFF;
    w->data[w->size++] = (unsigned char)marker;
    return 1;
}

int window_end_scan(jpeg_window *w) {
    if (!window_reserve(w, 2)) return 0;
    window_bits sink = window_begin_block(w);
    if (sink.count) window_put_bits(&sink, (1u << (8 - sink.count)) - 1, 8 - sink.count);
    window_end_block(w, &sink);
    w->bits = 0;
    w->count = 0;
    return 1;
}

int window_begin_rows(jpeg_window *w, int rows, int mcus_a_row, int mcu_height) {
    const unsigned char interval[2] = {(unsigned char)(mcus_a_row >> 8), (unsigned char)mcus_a_row};
    w->row_at = (size_t *)malloc((size_t)rows * sizeof *w->row_at);
    if (!w->row_at || !window_put_segment(w, marker_dri, interval, 2)) return 0;
    w->rows = rows;
    w->rows_begun = 0;
    w->mcu_height = mcu_height;
    w->scan_at = w->size;
    return 1;
}

int window_begin_row(jpeg_window *w) {
    if (w->rows_begun == w->rows) return 0;
    if (w->rows_begun > 0 && (!window_end_scan(w) || !window_put_marker(w, marker_rst0 + (w->rows_begun - 1) % 8)))
        return 0;
    w->row_at[w->rows_begun++] = w->size;
    return 1;
}

// Row r's data, without the restart marker that ends it.
static size_t row_end(const jpeg_window *w, int r) { return r + 1 < w->rows ? w->row_at[r + 1] - 2 : w->data_end; }

int window_put_bytes(jpeg_window *w, const unsigned char *bytes, size_t n) {
    if (!window_reserve(w, n)) return 0;
    memcpy(w->data + w->size, bytes, n);
    w->size += n;
    return 1;
}

int window_band(const jpeg_window *w, int first, int end, jpeg_window *band) {
    if (w->components) return window_coefficient_band(w, first, end, band);
    band->size = 0;
    // Everything ahead of the scan's data, the frame's height made the band's.
    if (!window_put_bytes(band, w->data, w->row_at[0])) return 0;
    const int top = first * w->mcu_height;
    const int bottom = end * w->mcu_height < w->part.height ? end * w->mcu_height : w->part.height;
    band->data[w->frame_at + 5] = (unsigned char)((bottom - top) >> 8);
    band->data[w->frame_at + 6] = (unsigned char)(bottom - top);
    for (int r = first; r < end; ++r) {
        if (r > first && !window_put_marker(band, marker_rst0 + (r - first - 1) % 8)) return 0;
        if (!window_put_bytes(band, w->data + w->row_at[r], row_end(w, r) - w->row_at[r])) return 0;
    }
    // The segments after the scan's data, up to the end marker, reach each
    // band's decoder where they reach the whole file's: a JFIF or Adobe
    // segment there still decides how the colours are read.
    const size_t after = w->size >= w->data_end + 2 ? w->size - 2 - w->data_end : 0;
    if (!window_put_bytes(band, w->data + w->data_end, after)) return 0;
    return window_put_marker(band, marker_eoi);
}

int window_make_whole(jpeg_window *w) {
    if (!w->components) return 1;  // cut into rows, it is one JPEG already
    jpeg_window whole = {};
    if (!window_band(w, 0, w->rows, &whole)) {
        window_drop(&whole);
        window_drop(w);
        return 0;
    }
    const pixel_rect part = w->part;
    window_drop(w);
    w->data = whole.data;
    w->size = whole.size;
    w->capacity = whole.capacity;
    w->part = part;
    return 1;
}
