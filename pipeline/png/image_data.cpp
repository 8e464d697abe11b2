#include "pipeline/png/image_data.h"

#include <stdlib.h>
#include <string.h>

#include <isa-l/igzip_lib.h>

#include "pipeline/png/adam7.h"
#include "pipeline/png/rows.h"
#include "platform/runtime.h"

// The stream's bytes gathered for ISA-L, and the most it makes in a step.
static const size_t input_capacity = 1 << 16;
static const uint32_t output_step = 1 << 18;

// The frame's passes, their rows' pixels of `part` among them.
static void pass_table(const png_format *f, pixel_rect part, png_pass passes[7]) {
    static const adam7_pass whole_frame = {0, 0, 1, 1};
    const uint32_t left = (uint32_t)part.left, right = (uint32_t)(part.left + part.width);  // not included
    for (int p = 0; p < 7; ++p) {
        png_pass *pass = &passes[p];
        *pass = png_pass{};
        if (!f->interlaced && p > 0) continue;
        const adam7_pass a = f->interlaced ? adam7_passes[p] : whole_frame;
        pass->left = a.left;
        pass->top = a.top;
        pass->step_x = a.step_x;
        pass->step_y = a.step_y;
        // As the decoder works it out: a pass may be empty.
        pass->width = (f->width - pass->left + pass->step_x - 1) / pass->step_x;
        pass->height = (f->height - pass->top + pass->step_y - 1) / pass->step_y;
        if (!pass->width || !pass->height) pass->width = pass->height = 0;
        pass->row_size = 1 + png_row_data_bytes(f, pass->width);
        pass->part_first = left > pass->left ? (left - pass->left + pass->step_x - 1) / pass->step_x : 0;
        const uint32_t end = right > pass->left ? (right - pass->left + pass->step_x - 1) / pass->step_x : 0;
        const uint32_t last = end < pass->width ? end : pass->width;
        pass->part_count = last > pass->part_first ? last - pass->part_first : 0;
        pass->part_bytes = png_row_data_bytes(f, pass->part_count ? pass->part_first + pass->part_count : 0);
    }
}

static uint64_t bytes_of_passes(const png_pass passes[7]) {
    uint64_t sum = 0;
    for (int p = 0; p < 7; ++p) sum += (uint64_t)passes[p].row_size * passes[p].height;
    return sum;
}

uint64_t png_frame_bytes(const png_format *f) {
    png_pass passes[7];
    pass_table(f, pixel_rect{0, 0, 0, 0}, passes);
    return bytes_of_passes(passes);
}

// On from the row just finished: to the next of its pass, or to the first
// row of the next pass that has any.
static void next_row(png_image_data *d) {
    png_row_info *r = &d->row;
    if (--d->rows_left == 0) return;
    if (++r->row_in_pass == d->passes[r->pass].height) {
        r->row_in_pass = 0;
        do ++r->pass;
        while (d->passes[r->pass].height == 0);
    }
    r->y = d->passes[r->pass].top + r->row_in_pass * d->passes[r->pass].step_y;
}

int png_data_start(png_image_data *d, const png_format *f, const row_sink *sink, pixel_rect part, int eighth) {
    d->format = f;
    d->sink = sink;
    d->part = part;
    d->eighth = eighth;
    pass_table(f, part, d->passes);
    d->frame_bytes = bytes_of_passes(d->passes);
    d->rows_left = 0;
    for (int p = 0; p < 7; ++p) d->rows_left += d->passes[p].height;
    // The first pass always has pixels: a frame has at least one.
    d->row = png_row_info{0, 0, 0};
    // The eighth of an interlaced PNG is its first pass, whose rows go on as
    // they come.
    if (png_data_has_part(d) && f->interlaced && !eighth) {
        d->block = (unsigned char *)large_block_zeroed((size_t)part.width * (size_t)part.height * 4);
        if (!d->block) return 0;
    }
    if (png_data_has_part(d) && (f->interlaced || eighth)) {
        d->pass_pixels = (unsigned char *)malloc((size_t)part.width * 4);
        if (!d->pass_pixels) return 0;
    }
    // A ring of whole rows, at least eight (four may wait for the next
    // step, with the row before them) and at least two steps of ISA-L's,
    // with room for one more ahead of it.
    const size_t stride = 1 + f->row_bytes, rows = 2 * output_step / stride;
    d->ring_size = stride * (rows > 8 ? rows : 8);
    d->rows = (unsigned char *)calloc(1, stride + d->ring_size);
    d->input = (unsigned char *)malloc(input_capacity);
    d->z = (inflate_state *)calloc(1, sizeof *d->z);
    if (!d->rows || !d->input || !d->z) return 0;
    d->ring = d->fill = d->row_at = d->rows + stride;
    isal_inflate_init(d->z);  // raw DEFLATE: the zlib header is read in png_data_read
    return 1;
}

// Rows are undone four at a time where that gives every sample the walk
// reads: of 16-bit samples, their high bytes, unless a transparent colour
// is compared at all 16 bits.
static int four_rows_allowed(const png_format *f) { return f->depth == 8 || (f->depth == 16 && !f->transparent); }

// Whether the filter of the row at `row`, frame row y of the next row's
// pass, must be undone: a row of the part or above it in its pass (none
// where no part is wanted; for an interlaced PNG's eighth, only the first
// pass's), or any row whose indices are checked; none once a filter type is
// unknown.
static int undo_needed(const png_image_data *d, const unsigned char *row, uint32_t y) {
    if ((d->found & found_bad_filter) || row[0] > 4) return 0;
    if (d->check_indices) return 1;
    if (d->eighth && d->format->interlaced && d->row.pass > 0) return 0;
    return y < (uint32_t)(d->part.top + d->part.height);
}

// What of each row of pass p is undone.
static size_t undo_length(const png_image_data *d, const png_pass *p) {
    return d->check_indices ? p->row_size - 1 : p->part_bytes;
}

// Rows undone together go much faster than one after the other: the first
// `group` rows from the next one (all complete, each of its pass), four or
// two of them where each needs it. How many were undone: 4, 2 or 0.
static int undo_together(png_image_data *d, int group) {
    const png_pass *p = &d->passes[d->row.pass];
    const size_t size = p->row_size, length = undo_length(d, p);
    unsigned char *row = d->row_at;
    const unsigned char *prior = d->row.row_in_pass == 0 ? NULL : row - size + 1;
    const uint32_t y = d->row.y, dy = p->step_y;
    if (group == 4 && prior && undo_needed(d, row + size, y + dy) && undo_needed(d, row + 2 * size, y + 2 * dy) &&
        undo_needed(d, row + 3 * size, y + 3 * dy)) {
        int types[4];
        unsigned char *rows[4];
        for (int k = 0; k < 4; ++k) {
            types[k] = row[(size_t)k * size];
            rows[k] = row + (size_t)k * size + 1;
        }
        if (png_unfilter_four(d->format, types, rows, prior, length)) return 4;
    }
    unsigned char *next = row + size;
    if (!undo_needed(d, next, y + dy)) return 0;
    png_unfilter_two(d->format, row[0], row + 1, next[0], next + 1, prior, length);
    return 2;
}

// An interlaced pass's row of the part's rows: its pixels of the part in
// their places in the block.
static void place_pass_row(png_image_data *d, const png_pass *p, const unsigned char *row, uint32_t y) {
    // Held apart from the records: the pixels' stores might change them.
    const uint32_t count = p->part_count, step = p->step_x;
    const unsigned char *pixels = d->pass_pixels;
    if (!count) return;
    if (!png_row_to_rgba(d->format, row, p->part_first, count, d->pass_pixels)) {
        d->found |= found_index_beyond;
        return;
    }
    const uint32_t x = p->left + p->part_first * step;
    unsigned char *out = d->block + ((size_t)(y - (uint32_t)d->part.top) * (size_t)d->part.width +
                                     (size_t)(x - (uint32_t)d->part.left)) * 4;
    for (uint32_t i = 0; i < count; ++i, out += (size_t)step * 4) memcpy(out, pixels + (size_t)i * 4, 4);
}

// A row of the eighth: the first pass's rows as they are, or every eighth
// pixel of every eighth row.
static void hand_on_eighth(png_image_data *d, const png_pass *p, const unsigned char *row, uint32_t y,
                           uint32_t row_in_pass) {
    const png_format *f = d->format;
    if (!f->interlaced && y % 8) return;
    const int32_t eighth_row = (int32_t)(f->interlaced ? row_in_pass : y / 8);
    unsigned char *out = d->sink->room(d->sink->context, eighth_row);
    if (!out) return;
    if (f->interlaced) {
        if (!png_row_to_rgba(f, row, 0, p->width, out)) d->found |= found_index_beyond;
    } else {
        if (!png_row_to_rgba(f, row, 0, (uint32_t)d->part.width, d->pass_pixels)) d->found |= found_index_beyond;
        const uint32_t columns = ((uint32_t)d->part.width + 7) / 8;
        for (uint32_t x = 0; x < columns; ++x) memcpy(out + (size_t)x * 4, d->pass_pixels + (size_t)x * 32, 4);
    }
    if (!(d->found & found_index_beyond)) d->sink->filled(d->sink->context, eighth_row);
}

// The next row, complete: its filter undone (unless `undone` says that is
// done) as far as it is needed, its palette indices checked where they
// must be, and its pixels of the part handed on. Rows below the part only
// have their filter type checked, unless their indices are.
static void finish_row(png_image_data *d, int undone) {
    if (d->stopped) return;
    const png_format *f = d->format;
    const png_pass *p = &d->passes[d->row.pass];
    unsigned char *row = d->row_at;
    const unsigned char *prior = d->row.row_in_pass == 0 ? NULL : row - p->row_size;
    const uint32_t y = d->row.y, row_in_pass = d->row.row_in_pass;
    const int needed = undo_needed(d, row, y);
    d->row_at += p->row_size;
    next_row(d);
    if (sink_stops(d->sink)) d->stopped = 1;
    if (row[0] > 4) d->found |= found_bad_filter;
    if (!needed) return;
    if (!undone) png_unfilter(f, row[0], row + 1, prior ? prior + 1 : NULL, undo_length(d, p));
    if (d->check_indices && !png_indices_fit(f, row + 1, p->width)) d->found |= found_index_beyond;
    if (y < (uint32_t)d->part.top || y >= (uint32_t)(d->part.top + d->part.height)) return;
    if (d->eighth) {
        if (!f->interlaced || p == &d->passes[0]) hand_on_eighth(d, p, row + 1, y, row_in_pass);
        return;
    }
    if (f->interlaced) {
        place_pass_row(d, p, row + 1, y);
        return;
    }
    unsigned char *out = d->sink->room(d->sink->context, (int32_t)y);
    if (!out) return;
    if (!png_row_to_rgba(f, row + 1, (uint32_t)d->part.left, (uint32_t)d->part.width, out)) {
        d->found |= found_index_beyond;
        return;
    }
    d->sink->filled(d->sink->context, (int32_t)y);
}

// The rows ISA-L completed, together where they can be; a row whose
// partners are still being inflated waits for them.
static void take_rows(png_image_data *d) {
    while (d->rows_left > 0 && !d->stopped) {
        const png_pass *p = &d->passes[d->row.pass];
        const size_t ready = (size_t)(d->fill - d->row_at);
        if (ready < p->row_size) return;
        const uint32_t left = p->height - d->row.row_in_pass;
        const int group = four_rows_allowed(d->format) && left >= 4 ? 4 : left >= 2 ? 2 : 1;
        int undone = 0;
        if (group > 1 && undo_needed(d, d->row_at, d->row.y)) {
            if (ready < group * p->row_size) return;
            undone = undo_together(d, group);
        }
        if (!undone) finish_row(d, 0);
        for (int k = 0; k < undone; ++k) finish_row(d, 1);
    }
}

// ISA-L's room in the ring for its next step. Once every row is in, what
// it goes on to make is only counted, over the ring's start. When less than
// a row's room is left, the rows not yet finished and the one before them
// go to the ring's start.
static unsigned char *output_room(png_image_data *d, uint32_t *room) {
    unsigned char *end = d->ring + d->ring_size;
    if (d->rows_left == 0) {
        *room = (uint32_t)(d->ring_size < output_step ? d->ring_size : output_step);
        return d->ring;
    }
    const size_t size = d->passes[d->row.pass].row_size;
    if ((size_t)(end - d->fill) < size) {
        const size_t before = d->row.row_in_pass == 0 ? 0 : size, partial = (size_t)(d->fill - d->row_at);
        memmove(d->ring - before, d->row_at - before, before + partial);
        d->row_at = d->ring;
        d->fill = d->ring + partial;
    }
    const size_t left = (size_t)(end - d->fill);
    *room = (uint32_t)(left < output_step ? left : output_step);
    return d->fill;
}

// Inflates the gathered input, a step of output at a time, each step's
// complete rows finished and the bytes past the last row counted, up to
// what ISA-L cannot use yet (it keeps a block header's first bytes itself
// until the rest comes). 0 when the stream is not sound, or goes on far
// past the frame: the decoder would inflate it all, the walk stops there.
static int inflate_input(png_image_data *d, int input_ends) {
    inflate_state *z = d->z;
    z->next_in = d->input;
    z->avail_in = (uint32_t)d->input_length;
    do {
        unsigned char *start = output_room(d, &z->avail_out);
        z->next_out = start;
        if (isal_inflate(z) != ISAL_DECOMP_OK) return 0;
        const size_t made = (size_t)(z->next_out - start);
        if (d->rows_left > 0) {
            d->fill += made;
            take_rows(d);
            if (d->stopped) return 0;
            if (d->rows_left == 0) {
                d->excess += (uint64_t)(d->fill - d->row_at);
                d->fill = d->row_at = d->ring;
            }
        } else {
            d->excess += made;
        }
        if (d->excess > d->frame_bytes) return 0;
        if (z->block_state == ISAL_BLOCK_FINISH) {
            d->stream = stream_ended;
            // The bytes it read ahead past the stream's last one, and those
            // it did not get to.
            d->after_end += z->avail_in + (uint32_t)z->read_in_length / 8;
            d->input_length = 0;
            return 1;
        }
    } while (z->avail_out == 0);
    if (input_ends) return 0;
    d->input_length = z->avail_in;
    memmove(d->input, z->next_in, d->input_length);
    // A full buffer it took nothing of would never make room for more.
    return d->input_length < input_capacity;
}

int png_data_read(png_image_data *d, byte_reader *r, uint32_t length) {
    while (length > 0) {
        const size_t buffered = buffered_bytes(r);
        if (buffered == 0) return 0;
        size_t n = buffered < length ? buffered : length;
        const unsigned char *in = r->buffer + r->at;
        r->at += n;
        length -= (uint32_t)n;
        while (n > 0 && d->header_bytes < 2) {
            d->zlib_header[d->header_bytes++] = *in++;
            --n;
            if (d->header_bytes == 2) {
                const int cmf = d->zlib_header[0], flg = d->zlib_header[1];
                if ((cmf * 256 + flg) % 31 != 0 || (flg & 32) || (cmf & 15) != 8) d->stream = stream_unsound;
            }
        }
        while (d->stream != stream_unsound && n > 0) {
            if (d->stream == stream_ended) {
                d->after_end += n;
                break;
            }
            const size_t k = n < input_capacity - d->input_length ? n : input_capacity - d->input_length;
            memcpy(d->input + d->input_length, in, k);
            d->input_length += k;
            in += k;
            n -= k;
            if (d->input_length == input_capacity && !inflate_input(d, 0)) d->stream = stream_unsound;
        }
    }
    return 1;
}

void png_data_end(png_image_data *d) {
    if (d->stream == stream_sound && d->header_bytes == 2 && !inflate_input(d, 1)) d->stream = stream_unsound;
}

void png_data_hand_on(const png_image_data *d) {
    if (d->format->interlaced && !d->eighth) hand_on_rows(d->block, (size_t)d->part.width * 4, d->part, d->sink);
}

void png_data_release(png_image_data *d) {
    free(d->block);
    free(d->pass_pixels);
    free(d->z);
    free(d->input);
    free(d->rows);
}
