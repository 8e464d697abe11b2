// The preview's sink: it asks intake for the whole frame, or for its eighth
// where that holds as many pixels as the picture, and adds each pixel that
// comes, laid onto white, to the picture pixel it lies under; a picture row
// is made as soon as its last source row is in. It holds one source row and
// one row of sums, whatever the photo's size.
#include "app/preview_picture.h"

#include <stdlib.h>
#include <string.h>

#include "app/texts.h"
#include "pipeline/intake.h"
#include "pipeline/size_rule.h"
#include "platform/runtime.h"

namespace {

struct picture_sink {
    preview_picture *out;
    int eighth;
    pixel_rect granted;   // what comes: the frame, or its eighth
    int32_t *columns;     // of each picture column, the first source column under it and the one past the last
    unsigned char *row;   // the row coming, RGBA
    uint32_t *row_sums;   // of the row coming, for each picture column: R, G, B and how many pixels
    uint32_t *sums;       // the same of the picture row being made, of every row under it so far
    int32_t picture_row;  // being made
    int (*stop)(void *);
    void *stop_context;
};

// The picture's size: preview_side pixels on the photo's longer side.
void picture_size(int32_t width, int32_t height, int32_t *picture_width, int32_t *picture_height) {
    const int64_t longer = width > height ? width : height;
    *picture_width = (int32_t)(((int64_t)width * preview_side + longer / 2) / longer);
    *picture_height = (int32_t)(((int64_t)height * preview_side + longer / 2) / longer);
    if (*picture_width < 1) *picture_width = 1;
    if (*picture_height < 1) *picture_height = 1;
}

// The source pixels [*first, *end) under picture pixel p of `count`, out of
// `size`: at least one, so that a photo smaller than the picture is
// widened.
void under(int32_t p, int32_t count, int32_t size, int32_t *first, int32_t *end) {
    *first = (int32_t)((int64_t)p * size / count);
    *end = (int32_t)((int64_t)(p + 1) * size / count);
    if (*end <= *first) *end = *first + 1;
}

void release_rows(picture_sink *s) {
    free(s->columns);
    free(s->row);
    free(s->row_sums);
    free(s->sums);
    s->columns = NULL;
    s->row = NULL;
    s->row_sums = s->sums = NULL;
}

part_request picture_ask(void *context, int32_t width, int32_t height) {
    picture_sink *s = (picture_sink *)context;
    int32_t picture_width, picture_height;
    picture_size(width, height, &picture_width, &picture_height);
    const int32_t eighth_width = (width + 7) / 8, eighth_height = (height + 7) / 8;
    s->eighth = eighth_width >= picture_width && eighth_height >= picture_height;
    part_request request;
    request.rect = s->eighth ? pixel_rect{0, 0, eighth_width, eighth_height} : pixel_rect{0, 0, width, height};
    request.eighth = s->eighth;
    return request;
}

int picture_begin(void *context, int32_t width, int32_t height, pixel_rect granted) {
    picture_sink *s = (picture_sink *)context;
    preview_picture *p = s->out;
    release_rows(s);
    free(p->pixels);
    p->width = width;
    p->height = height;
    picture_size(width, height, &p->picture_width, &p->picture_height);
    s->granted = granted;
    s->picture_row = 0;
    const size_t columns = (size_t)p->picture_width;
    s->columns = (int32_t *)malloc(columns * 2 * sizeof *s->columns);
    s->row = (unsigned char *)malloc((size_t)granted.width * 4);
    s->row_sums = (uint32_t *)malloc(columns * 4 * sizeof *s->row_sums);
    s->sums = (uint32_t *)calloc(columns * 4, sizeof *s->sums);
    p->pixels = (unsigned char *)malloc(columns * (size_t)p->picture_height * 3);
    if (!s->columns || !s->row || !s->row_sums || !s->sums || !p->pixels) return 0;
    for (int32_t x = 0; x < p->picture_width; ++x)
        under(x, p->picture_width, granted.width, &s->columns[2 * x], &s->columns[2 * x + 1]);
    return 1;
}

unsigned char *picture_room(void *context, int32_t) { return ((picture_sink *)context)->row; }

// The row that came, laid onto white as the wallpaper is, summed under
// each picture column.
void sum_row(picture_sink *s) {
    const int32_t picture_width = s->out->picture_width;
    for (int32_t x = 0; x < picture_width; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        const int32_t first = s->columns[2 * x], end = s->columns[2 * x + 1];
        for (const unsigned char *pixel = s->row + (size_t)first * 4; pixel < s->row + (size_t)end * 4; pixel += 4) {
            const uint32_t a = pixel[3];
            for (int c = 0; c < 3; ++c) sum[c] += (pixel[c] * a + 255 * (255 - a) + 127) / 255;
        }
        uint32_t *row_sum = s->row_sums + (size_t)x * 4;
        for (int c = 0; c < 3; ++c) row_sum[c] = sum[c];
        row_sum[3] = (uint32_t)(end - first);
    }
}

// The picture row being made, from its sums; the sums start again.
void make_picture_row(picture_sink *s) {
    preview_picture *p = s->out;
    unsigned char *out = p->pixels + (size_t)s->picture_row * (size_t)p->picture_width * 3;
    for (int32_t x = 0; x < p->picture_width; ++x) {
        const uint32_t *sum = s->sums + (size_t)x * 4;
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = (unsigned char)((sum[c] + sum[3] / 2) / sum[3]);
    }
    memset(s->sums, 0, (size_t)p->picture_width * 4 * sizeof *s->sums);
    ++s->picture_row;
}

// Each picture row the row lies under takes its sums; a picture row is
// made once its last row is in.
void picture_filled(void *context, int32_t y) {
    picture_sink *s = (picture_sink *)context;
    const preview_picture *p = s->out;
    const int32_t row = y - s->granted.top;
    sum_row(s);
    while (s->picture_row < p->picture_height) {
        int32_t first, end;
        under(s->picture_row, p->picture_height, s->granted.height, &first, &end);
        if (row < first || row >= end) break;
        for (size_t k = 0; k < (size_t)p->picture_width * 4; ++k) s->sums[k] += s->row_sums[k];
        if (row + 1 < end) break;
        make_picture_row(s);
    }
}

void picture_start_over(void *context) {
    picture_sink *s = (picture_sink *)context;
    release_rows(s);
    free(s->out->pixels);
    s->out->pixels = NULL;
}

int picture_stop(void *context) {
    const picture_sink *s = (const picture_sink *)context;
    return s->stop && s->stop(s->stop_context);
}

}  // namespace

int preview_read(const char *path, int (*stop)(void *context), void *stop_context, preview_picture *out) {
    memset(out, 0, sizeof *out);
    FILE *file = open_for_reading(path);
    if (!file) return 0;
    out->opened = 1;
    picture_sink s = {};
    s.out = out;
    s.stop = stop;
    s.stop_context = stop_context;
    const row_sink sink = {&s, picture_ask, picture_begin, picture_room, picture_filled, picture_start_over, picture_stop};
    const int read = read_photo(file, &sink, &out->report);
    fclose(file);
    release_rows(&s);
    out->width = out->report.width;
    out->height = out->report.height;
    if (!read) {
        free(out->pixels);
        out->pixels = NULL;
        out->picture_width = out->picture_height = 0;
    }
    return read;
}

void preview_picture_free(preview_picture *picture) {
    free(picture->pixels);
    picture->pixels = NULL;
}

const char *preview_words(const preview_picture *picture) {
    if (!picture->opened) return text_preview_unreadable;
    switch (picture->report.refusal) {
    case refusal_none:
    case refusal_stopped:
        return NULL;
    case refusal_unknown_format:
        return text_preview_not_photo;
    case refusal_jpeg_kind:
        return text_preview_unsupported;
    case refusal_out_of_memory:
        return text_preview_unreadable;
    default:
        break;
    }
    // A frame beyond the size rule, wherever it was found out.
    switch (size_rule(picture->report.width, picture->report.height)) {
    case size_too_wide: return text_preview_too_wide;
    case size_too_many_pixels: return text_preview_too_large;
    default: return text_preview_damaged;
    }
}
