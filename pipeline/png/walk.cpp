#include "pipeline/png/walk.h"

#include <stdlib.h>
#include <string.h>

#include <isa-l/igzip_lib.h>

#include "pipeline/png/rows.h"
#include "pipeline/png_bytes.h"
#include "pipeline/size_rule.h"
#include "platform/runtime.h"

// How far the walk follows the file's image data.
enum png_following {
    following_rows,    // inflated, row by row: the part handed on, palette indices checked
    following_chunks,  // the walk cannot be sure of the data: it checks the chunks to IEND, the decoder reads the file
};

// What the image data's stream has shown so far.
enum png_stream {
    stream_sound,    // read as the decoder reads it
    stream_ended,    // and ISA-L has found its end
    stream_unsound,  // not, or not for certain: the decoder reads it its way
};

// What the rows are undone for, and what they showed.
enum { rows_for_part = 1, rows_for_indices = 2 };
enum { found_bad_filter = 1, found_index_beyond = 2 };

// The chunks seen.
enum { seen_palette = 1, seen_transparency = 2, seen_data = 4, seen_apple = 8, seen_empty_first_data = 16 };

struct png_walk_state {
    byte_reader *reader;
    const row_sink *sink;  // where the part's rows go
    png_format format;
    intake_refusal refusal;  // the first reason found to refuse the file
    unsigned seen;
    uint64_t data_bytes;     // IDAT data, all chunks together
    size_t decoder_growth;   // how far the decoder may grow a block, reading the file whole
    png_following following;
    png_stream stream;
    // Rows are undone for the part granted, and where palette indices can
    // lie past the palette, for those: every row whole, each index checked,
    // for the decoder would read such an entry from memory it never set.
    unsigned rows_for;
    unsigned found;
    inflate_state *z;      // ISA-L's, which keeps the 32 KiB later matches reach back into
    unsigned char zlib_header[2];  // the stream's first two bytes, before the DEFLATE data
    int header_bytes;
    unsigned char *input;  // IDAT data gathered for ISA-L
    size_t input_length;
    // ISA-L inflates straight into a ring of rows, each with its filter type
    // byte first, and each row's filter is undone where it lies. Ahead of
    // the ring lies room for one more row: the row before the ring's first,
    // which that row's filter reaches back to, is moved there each time the
    // ring starts over.
    unsigned char *rows;  // that room, then the ring
    unsigned char *ring;
    size_t ring_size;
    unsigned char *row_at;  // the first row not yet finished
    unsigned char *fill;    // where ISA-L writes next
    // The rows in the order the data holds them: top to bottom, or for an
    // interlaced PNG the seven passes one after another, each a small
    // picture of its own whose first row has none above it.
    int pass;              // 0 to 6 when interlaced; 7 once every row is done
    uint32_t pass_width;   // pixels in a row of this pass
    uint32_t pass_row;     // the row being filled, in this pass
    uint32_t pass_rows_left;
    size_t row_size;       // a row of this pass, with its filter type byte
    int first_of_pass;     // the row being filled has none above it
    uint64_t frame_bytes;  // what the stream should give: every row with its filter type byte
    uint64_t excess;       // bytes inflated past the last row
    uint64_t after_end;    // bytes of IDAT data after the stream's end
    pixel_rect granted;       // the part: the rectangle the sink asked for
    size_t unfiltered_bytes;  // of each row of this pass: up to the last pixel of the part
    // Interlaced, the part's pixels from every pass, R, G, B, A, until the
    // last pass is in: then its rows go to the sink. A row's pixels of
    // the part are turned into RGBA in `pass_pixels` first.
    unsigned char *block;
    unsigned char *pass_pixels;
};

// Records why the file is refused (the first reason found stands).
static walk_outcome refuse(png_walk_state *w, intake_refusal why) {
    if (w->refusal == refusal_none) w->refusal = why;
    return walk_refused;
}

// Rows are undone four at a time where that gives every sample the walk
// reads: of 16-bit samples, their high bytes, unless a transparent colour
// is compared at all 16 bits.
static int four_rows_allowed(const png_format *f) { return f->depth == 8 || (f->depth == 16 && !f->transparent); }

// Adam7: where each pass starts, and how far apart its pixels lie.
static const uint8_t pass_left[7] = {0, 4, 0, 2, 0, 1, 0}, pass_top[7] = {0, 0, 4, 0, 2, 0, 1};
static const uint8_t pass_step_x[7] = {8, 8, 4, 4, 2, 2, 1}, pass_step_y[7] = {8, 8, 8, 4, 4, 2, 2};

// The size of pass p (or of the whole picture, p = -1), as the decoder
// works it out; a pass may be empty.
static void pass_size(const png_format *f, int p, uint32_t *width, uint32_t *height) {
    if (p < 0) {
        *width = f->width;
        *height = f->height;
        return;
    }
    *width = (f->width - pass_left[p] + pass_step_x[p] - 1) / pass_step_x[p];
    *height = (f->height - pass_top[p] + pass_step_y[p] - 1) / pass_step_y[p];
    if (!*width || !*height) *width = *height = 0;
}

static size_t row_data_bytes(const png_format *f, uint32_t width) {
    return ((size_t)width * (size_t)f->channels * (size_t)f->depth + 7) / 8;
}

// The pixels of pass p's rows that lie in columns [left, left + width):
// *first, and their count.
static uint32_t pass_columns(const png_format *f, int p, uint32_t pass_width, const pixel_rect *part,
                             uint32_t *first) {
    const uint32_t start = f->interlaced ? pass_left[p] : 0, step = f->interlaced ? pass_step_x[p] : 1;
    const uint32_t left = (uint32_t)part->left, right = (uint32_t)(part->left + part->width);  // not included
    *first = left > start ? (left - start + step - 1) / step : 0;
    const uint32_t end = right > start ? (right - start + step - 1) / step : 0;
    const uint32_t last = end < pass_width ? end : pass_width;
    return last > *first ? last - *first : 0;
}

// On to the next pass that has pixels: pass 7 once there is none.
static void next_pass(png_walk_state *w) {
    const png_format *f = &w->format;
    do {
        ++w->pass;
        if (w->pass > 6 || (!f->interlaced && w->pass > 0)) {
            w->pass = 7;
            return;
        }
        pass_size(f, f->interlaced ? w->pass : -1, &w->pass_width, &w->pass_rows_left);
    } while (w->pass_rows_left == 0);
    w->row_size = 1 + row_data_bytes(f, w->pass_width);
    w->first_of_pass = 1;
    w->pass_row = 0;
    // A byte depends only on bytes to its left and above: a row's bytes
    // past the part's last pixel can stay filtered.
    if ((w->rows_for & rows_for_part) && !(w->rows_for & rows_for_indices)) {
        uint32_t first;
        const uint32_t count = pass_columns(f, w->pass, w->pass_width, &w->granted, &first);
        w->unfiltered_bytes = row_data_bytes(f, count ? first + count : 0);
    }
}

// The frame's row that row k of the pass from the one being filled is.
static uint32_t row_y(const png_walk_state *w, uint32_t k) {
    const uint32_t row = w->pass_row + k;
    return w->format.interlaced ? pass_top[w->pass] + row * pass_step_y[w->pass] : row;
}

// What the decoder inflates for the whole file is every row of every pass
// with its filter type byte. A sound stream gives that; it takes no more
// than twice as much, and its data comes to little more, so no block of the
// decoder's need grow past twice that. (Its first guess is that of a PNG
// that is not interlaced; it doubles that block as the stream goes on.)
static uint64_t whole_frame_bytes(const png_format *f) {
    uint64_t sum = 0;
    for (int p = f->interlaced ? 0 : -1; p < (f->interlaced ? 7 : 0); ++p) {
        uint32_t width, height;
        pass_size(f, p, &width, &height);
        if (width) sum += (uint64_t)(1 + row_data_bytes(f, width)) * height;
    }
    return sum;
}

static size_t decoder_growth_for(const png_format *f) {
    const uint64_t need = whole_frame_bytes(f);
    const uint64_t most = 2 * (need + need / 8192 + 65536);
    return most < (uint64_t)SIZE_MAX ? (size_t)most : SIZE_MAX;
}

// The header as the decoder checks it; 0 for anything it refuses (or, for
// colour and depth that PNG does not combine, may read otherwise).
static int read_header(const unsigned char *p, png_format *f) {
    f->width = big_endian_32(p);
    f->height = big_endian_32(p + 4);
    f->depth = p[8];
    f->color = p[9];
    f->interlaced = p[12];
    if (p[10] || p[11] || p[12] > 1) return 0;
    if (f->width < 1 || f->height < 1 || f->width > source_side_limit || f->height > source_side_limit) return 0;
    const int d = f->depth;
    switch (f->color) {
    case 0: f->channels = 1; if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) return 0; break;
    case 2: f->channels = 3; if (d != 8 && d != 16) return 0; break;
    case 3: f->channels = 1; if (d != 1 && d != 2 && d != 4 && d != 8) return 0; break;
    case 4: f->channels = 2; if (d != 8 && d != 16) return 0; break;
    case 6: f->channels = 4; if (d != 8 && d != 16) return 0; break;
    default: return 0;
    }
    // The decoder's own limit on the size of its image.
    if ((1u << 30) / f->width / (uint32_t)(f->color == 3 ? 4 : f->channels) < f->height) return 0;
    f->row_bytes = row_data_bytes(f, f->width);
    f->pixel_bytes = f->channels * d / 8 > 0 ? f->channels * d / 8 : 1;
    return 1;
}

static const size_t input_capacity = 1 << 16;
static const uint32_t output_step = 1 << 18;

// Whether row y's filter must be undone: a row of the part or above it in
// its pass, or any row whose indices are checked; none once a filter type
// is unknown.
static int unfilter_needed(const png_walk_state *w, const unsigned char *row, uint32_t y) {
    if ((w->found & found_bad_filter) || row[0] > 4) return 0;
    return (w->rows_for & rows_for_indices) ||
           ((w->rows_for & rows_for_part) && y < (uint32_t)(w->granted.top + w->granted.height));
}

// An interlaced pass's row of the part's rows: its pixels of the part in
// their places in the block.
static void place_pass_row(png_walk_state *w, const unsigned char *row, uint32_t y, int pass, uint32_t width) {
    const png_format *f = &w->format;
    uint32_t first;
    const uint32_t count = pass_columns(f, pass, width, &w->granted, &first);
    if (!count) return;
    if (!png_row_to_rgba(f, row, first, count, w->pass_pixels)) {
        w->found |= found_index_beyond;
        return;
    }
    const uint32_t step = pass_step_x[pass], x = pass_left[pass] + first * step;
    unsigned char *out = w->block + ((size_t)(y - (uint32_t)w->granted.top) * (size_t)w->granted.width +
                                     (size_t)(x - (uint32_t)w->granted.left)) * 4;
    for (uint32_t i = 0; i < count; ++i, out += (size_t)step * 4) memcpy(out, w->pass_pixels + (size_t)i * 4, 4);
}

// A complete row, at w->row_at: its filter undone (unless `unfiltered`
// says that is done) up to what is needed, its palette indices checked
// where they must be, and the part's columns handed on. Rows below the part
// only have their filter type checked, unless their indices are.
static void finish_row(png_walk_state *w, int unfiltered) {
    const png_format *f = &w->format;
    unsigned char *row = w->row_at;
    const unsigned char *prior = w->first_of_pass ? NULL : row - w->row_size;
    const uint32_t y = row_y(w, 0);
    const int pass = w->pass;
    const uint32_t width = w->pass_width;
    const size_t data_bytes = w->row_size - 1, unfiltered_bytes = w->unfiltered_bytes;
    const int needed = unfilter_needed(w, row, y);
    w->row_at += w->row_size;
    w->first_of_pass = 0;
    ++w->pass_row;
    if (--w->pass_rows_left == 0) next_pass(w);
    if (row[0] > 4) w->found |= found_bad_filter;
    if (!needed) return;
    const int indices = w->rows_for & rows_for_indices;
    if (!unfiltered)
        png_unfilter(f, row[0], row + 1, prior ? prior + 1 : NULL, indices ? data_bytes : unfiltered_bytes);
    if (indices && !png_indices_fit(f, row + 1, width)) w->found |= found_index_beyond;
    const uint32_t bottom = (uint32_t)(w->granted.top + w->granted.height);
    if (!(w->rows_for & rows_for_part) || y < (uint32_t)w->granted.top || y >= bottom) return;
    if (f->interlaced) {
        place_pass_row(w, row + 1, y, pass, width);
        return;
    }
    unsigned char *out = w->sink->room(w->sink->context, (int32_t)y);
    if (!out) return;
    if (!png_row_to_rgba(f, row + 1, (uint32_t)w->granted.left, (uint32_t)w->granted.width, out)) {
        w->found |= found_index_beyond;
        return;
    }
    w->sink->filled(w->sink->context, (int32_t)y);
}

// The rows ISA-L completed, four or two at a time where each of them needs
// its filter undone: rows undone together go much faster than one after the
// other. A row whose partners are still being inflated waits for them.
static void finish_rows(png_walk_state *w) {
    while (w->pass < 7 && (size_t)(w->fill - w->row_at) >= w->row_size) {
        const size_t size = w->row_size;  // of this pass
        unsigned char *row = w->row_at;
        const int group = four_rows_allowed(&w->format) && w->pass_rows_left >= 4 ? 4 : w->pass_rows_left >= 2 ? 2 : 1;
        if (group > 1 && unfilter_needed(w, row, row_y(w, 0))) {
            if ((size_t)(w->fill - row) < group * size) return;
            const unsigned char *prior = w->first_of_pass ? NULL : row - size + 1;
            const size_t length = (w->rows_for & rows_for_indices) ? size - 1 : w->unfiltered_bytes;
            if (group == 4 && prior && unfilter_needed(w, row + size, row_y(w, 1)) &&
                unfilter_needed(w, row + 2 * size, row_y(w, 2)) && unfilter_needed(w, row + 3 * size, row_y(w, 3))) {
                int types[4];
                unsigned char *rows[4];
                for (int k = 0; k < 4; ++k) {
                    types[k] = row[(size_t)k * size];
                    rows[k] = row + (size_t)k * size + 1;
                }
                if (png_unfilter_four(&w->format, types, rows, prior, length)) {
                    for (int k = 0; k < 4; ++k) finish_row(w, 1);
                    continue;
                }
            }
            unsigned char *next = row + size;
            if (unfilter_needed(w, next, row_y(w, 1))) {
                png_unfilter_two(&w->format, row[0], row + 1, next[0], next + 1, prior, length);
                finish_row(w, 1);
                finish_row(w, 1);
                continue;
            }
        }
        finish_row(w, 0);
    }
}

// ISA-L's room in the ring for its next step. Once every row is done, what
// it goes on to make is only counted, over the ring's start. When less than
// a row's room is left, the rows not yet finished and the one before them
// go to the ring's start.
static unsigned char *output_room(png_walk_state *w, uint32_t *room) {
    unsigned char *end = w->ring + w->ring_size;
    if (w->pass == 7) {
        *room = (uint32_t)(w->ring_size < output_step ? w->ring_size : output_step);
        return w->ring;
    }
    if ((size_t)(end - w->fill) < w->row_size) {
        const size_t before = w->first_of_pass ? 0 : w->row_size, partial = (size_t)(w->fill - w->row_at);
        memmove(w->ring - before, w->row_at - before, before + partial);
        w->row_at = w->ring;
        w->fill = w->ring + partial;
    }
    const size_t left = (size_t)(end - w->fill);
    *room = (uint32_t)(left < output_step ? left : output_step);
    return w->fill;
}

// What a step of ISA-L made, from `start`: complete rows finished, bytes
// past the last row counted. 0 once it goes on far past the frame.
static int take_output(png_walk_state *w, const unsigned char *start) {
    const size_t made = (size_t)(w->z->next_out - start);
    if (w->pass < 7) {
        w->fill += made;
        finish_rows(w);
        if (w->pass == 7) {
            w->excess += (uint64_t)(w->fill - w->row_at);
            w->fill = w->row_at = w->ring;
        }
    } else {
        w->excess += made;
    }
    // The decoder would inflate it all; the window stops here.
    return w->excess <= w->frame_bytes;
}

// Inflates the gathered input, a step of output at a time, up to what ISA-L
// cannot use yet (it keeps a block header's first bytes itself until the
// rest comes). 0 when the stream is not sound, or goes on far past the frame.
static int inflate_input(png_walk_state *w, int input_ends) {
    inflate_state *z = w->z;
    z->next_in = w->input;
    z->avail_in = (uint32_t)w->input_length;
    do {
        unsigned char *start = output_room(w, &z->avail_out);
        z->next_out = start;
        if (isal_inflate(z) != ISAL_DECOMP_OK || !take_output(w, start)) return 0;
        if (z->block_state == ISAL_BLOCK_FINISH) {
            w->stream = stream_ended;
            // The bytes it read ahead past the stream's last one, and those
            // it did not get to.
            w->after_end += z->avail_in + (uint32_t)z->read_in_length / 8;
            w->input_length = 0;
            return 1;
        }
    } while (z->avail_out == 0);
    if (input_ends) return 0;
    w->input_length = z->avail_in;
    memmove(w->input, z->next_in, w->input_length);
    // A full buffer it took nothing of would never make room for more.
    return w->input_length < input_capacity;
}

// The bytes of an IDAT chunk, as they come. The stream's two header bytes
// are checked as the decoder checks them; ISA-L takes the rest as raw
// DEFLATE and so never looks at the Adler-32 check value, which the decoder
// ignores too. 0 when the file ends first.
static int feed(png_walk_state *w, uint32_t length) {
    byte_reader *r = w->reader;
    while (length > 0) {
        const size_t buffered = buffered_bytes(r);
        if (buffered == 0) return 0;
        size_t n = buffered < length ? buffered : length;
        const unsigned char *in = r->buffer + r->at;
        r->at += n;
        length -= (uint32_t)n;
        while (n > 0 && w->header_bytes < 2) {
            w->zlib_header[w->header_bytes++] = *in++;
            --n;
            if (w->header_bytes == 2) {
                const int cmf = w->zlib_header[0], flg = w->zlib_header[1];
                if ((cmf * 256 + flg) % 31 != 0 || (flg & 32) || (cmf & 15) != 8) w->stream = stream_unsound;
            }
        }
        while (w->stream != stream_unsound && n > 0) {
            if (w->stream == stream_ended) {
                w->after_end += n;
                break;
            }
            const size_t k = n < input_capacity - w->input_length ? n : input_capacity - w->input_length;
            memcpy(w->input + w->input_length, in, k);
            w->input_length += k;
            in += k;
            n -= k;
            if (w->input_length == input_capacity && !inflate_input(w, 0)) w->stream = stream_unsound;
        }
    }
    return 1;
}

// How the walk starts on a frame.
enum png_start {
    start_following,  // rows to follow: the part's, palette indices, or both
    start_leaving,    // nothing to follow: the decoder reads the data
    start_no_memory,
};

// Once the header is known: the part the sink asks for, within the size
// rule, its rows handed on as they come, or for an interlaced PNG gathered
// pass by pass. Otherwise the decoder reads the file, and for a palette the
// rows are only walked, through ISA-L, to check their indices ahead of it.
static png_start start_rows(png_walk_state *w) {
    const png_format *f = &w->format;
    if (size_rule(f->width, f->height) == size_fits)
        w->granted = w->sink->ask(w->sink->context, (int32_t)f->width, (int32_t)f->height);
    // Nothing asked for, the file is only checked.
    const int part = w->granted.width > 0 && w->granted.height > 0;
    if (!part && f->color != 3) return start_leaving;
    if (part) {
        if (f->interlaced) {
            w->block = (unsigned char *)large_block_zeroed((size_t)w->granted.width * (size_t)w->granted.height * 4);
            w->pass_pixels = (unsigned char *)malloc((size_t)w->granted.width * 4);
        }
        if ((f->interlaced && (!w->block || !w->pass_pixels)) ||
            !w->sink->begin(w->sink->context, (int32_t)f->width, (int32_t)f->height, w->granted))
            return start_no_memory;
        w->rows_for = rows_for_part;
    }
    w->frame_bytes = whole_frame_bytes(f);
    w->pass = -1;
    next_pass(w);
    // A ring of whole rows, at least eight (four may wait for the next
    // step, with the row before them) and at least two steps of ISA-L's,
    // with room for one more ahead of it.
    const size_t stride = 1 + f->row_bytes, rows = 2 * output_step / stride;
    w->ring_size = stride * (rows > 8 ? rows : 8);
    w->rows = (unsigned char *)calloc(1, stride + w->ring_size);
    w->input = (unsigned char *)malloc(input_capacity);
    w->z = (inflate_state *)calloc(1, sizeof *w->z);
    if (!w->rows || !w->input || !w->z) return start_no_memory;
    w->ring = w->fill = w->row_at = w->rows + stride;
    isal_inflate_init(w->z);  // raw DEFLATE: the zlib header is read here
    return start_following;
}

// The IHDR chunk's body: the format, and how far the decoder may grow its
// blocks should it read the file whole (it refuses on its own a header that
// gives none).
static png_start read_ihdr(png_walk_state *w, const unsigned char *body) {
    png_format *f = &w->format;
    const int readable = read_header(body, f);
    w->decoder_growth = 0;
    if (f->width <= source_side_limit && f->height <= source_side_limit && body[12] <= 1) {
        png_format as_decoder = *f;  // the samples a pixel as the decoder counts them, whatever the depth
        as_decoder.channels = f->color == 3 ? 1 : (f->color & 2 ? 3 : 1) + (f->color & 4 ? 1 : 0);
        w->decoder_growth = decoder_growth_for(&as_decoder);
    }
    if (!readable || (w->seen & seen_apple)) return start_leaving;
    return start_rows(w);
}

// At the first IDAT chunk, the palette known: whether indices can lie past
// it. Where no rows are followed, the decoder reads the file.
static int start_data(png_walk_state *w) {
    const png_format *f = &w->format;
    if (f->color == 3 && f->palette_length < 1 << f->depth) {
        w->rows_for |= rows_for_indices;
        w->unfiltered_bytes = f->row_bytes;
    }
    return w->rows_for != 0;
}

// How far a chunk's body was read.
enum chunk_read {
    chunk_read_in,   // the first bytes it says were read (the rest is skipped by the caller)
    chunk_cut_off,   // the file ends first
    chunk_no_memory  // for the part
};

// The chunk's body as the walk reads it, its first `*taken` bytes. Where
// the chunk is one the walk cannot be sure of, the walk follows only the
// chunks from then on.
static chunk_read read_chunk(png_walk_state *w, const unsigned char *head, uint32_t length, int first,
                             uint32_t *taken) {
    png_format *f = &w->format;
    const unsigned char *type = head + 4;
    unsigned char body[3 * 256];
    *taken = 0;
    if (memcmp(type, "CgBI", 4) == 0) {
        // Apple's variant, which the decoder reads otherwise: never rows.
        w->seen |= seen_apple;
        if (!first) w->following = following_chunks;
    } else if (first) {
        if (memcmp(type, "IHDR", 4) != 0 || length != 13) {
            w->following = following_chunks;
            return chunk_read_in;
        }
        if (!read_bytes(w->reader, body, 13)) return chunk_cut_off;
        *taken = 13;
        switch (read_ihdr(w, body)) {
        case start_following: break;
        case start_leaving: w->following = following_chunks; break;
        case start_no_memory: return chunk_no_memory;
        }
    } else if (memcmp(type, "PLTE", 4) == 0) {
        if ((w->seen & (seen_palette | seen_data | seen_transparency)) || length > 768 || length % 3 != 0) {
            w->following = following_chunks;
            return chunk_read_in;
        }
        if (!read_bytes(w->reader, body, length)) return chunk_cut_off;
        *taken = length;
        w->seen |= seen_palette;
        f->palette_length = (int)(length / 3);
        for (int i = 0; i < f->palette_length; ++i) {
            memcpy(f->palette + 4 * i, body + 3 * i, 3);
            f->palette[4 * i + 3] = 255;
        }
    } else if (memcmp(type, "tRNS", 4) == 0) {
        if ((w->seen & (seen_transparency | seen_data)) || length > 768) {
            w->following = following_chunks;
            return chunk_read_in;
        }
        if (!read_bytes(w->reader, body, length)) return chunk_cut_off;
        *taken = length;
        w->seen |= seen_transparency;
        if (f->color == 3) {
            if (!(w->seen & seen_palette) || (int)length > f->palette_length) {
                w->following = following_chunks;
                return chunk_read_in;
            }
            for (uint32_t i = 0; i < length; ++i) f->palette[4 * i + 3] = body[i];
        } else {
            if (f->color & 4 || length != (uint32_t)f->channels * 2) {
                w->following = following_chunks;
                return chunk_read_in;
            }
            f->transparent = 1;
            for (int k = 0; k < f->channels; ++k) {
                f->key16[k] = (uint16_t)(body[2 * k] << 8 | body[2 * k + 1]);
                if (f->depth < 16) f->key8[k] = (uint8_t)(body[2 * k + 1] * png_grey_scale(f->depth));
            }
        }
    } else if (memcmp(type, "IDAT", 4) == 0) {
        // The decoder gives up on more than 2 GiB of data in all, even past the stream's end.
        if ((f->color == 3 && f->palette_length == 0) || w->data_bytes > 0x7FFFFFFF ||
            (!(w->seen & seen_data) && !start_data(w))) {
            w->following = following_chunks;
            return chunk_read_in;
        }
        w->seen |= seen_data;
        *taken = length;
        return feed(w, length) ? chunk_read_in : chunk_cut_off;
    } else if (!(type[0] & 0x20) && memcmp(type, "IEND", 4) != 0) {
        w->following = following_chunks;  // a critical chunk the walk does not know
    }
    return chunk_read_in;
}

// Every chunk to IEND, each checked as the decoder needs: stb_image 2.27
// stops reading at the type of IEND, so a PNG cut off inside that chunk
// would be read. 0 for a file it must not be given.
static int walk_chunks(png_walk_state *w) {
    int first = 1;
    for (;;) {
        unsigned char head[8];
        if (!read_bytes(w->reader, head, 8)) return refuse(w, refusal_cut_off);
        const uint32_t length = big_endian_32(head);
        const int data = memcmp(head + 4, "IDAT", 4) == 0;
        if (length > 0x7FFFFFF0u) return refuse(w, refusal_png_chunk);
        if (data && length == 0 && w->data_bytes == 0) w->seen |= seen_empty_first_data;
        if (data) w->data_bytes += length;
        uint32_t taken = 0;
        if (w->following == following_rows) {
            switch (read_chunk(w, head, length, first, &taken)) {
            case chunk_read_in: break;
            case chunk_cut_off: return refuse(w, refusal_cut_off);
            case chunk_no_memory: return refuse(w, refusal_out_of_memory);
            }
        } else if (data) {
            w->seen |= seen_data;
        }
        if (memcmp(head + 4, "CgBI", 4) != 0) first = 0;
        // The rest of the body, and the CRC, which the decoder ignores too.
        if (!skip_bytes(w->reader, length - taken + 4)) return refuse(w, refusal_cut_off);
        if (memcmp(head + 4, "IEND", 4) == 0) return 1;
    }
}

// After IEND: the part, or the file left to the decoder, or refused.
static walk_outcome judge_stream(png_walk_state *w) {
    if (w->following == following_chunks || !(w->seen & seen_data)) return walk_whole;
    if (w->stream == stream_sound && w->header_bytes == 2 && !inflate_input(w, 1)) w->stream = stream_unsound;
    // Far more data than the frame needs is refused without inflating it to
    // its end; so is an index past the palette. Data that is not sound
    // otherwise, or ends before the stream does, is left to the decoder.
    if (w->excess > w->frame_bytes) return refuse(w, refusal_png_excess);
    if (w->found & found_index_beyond) return refuse(w, refusal_png_palette);
    if (w->stream != stream_ended) return walk_whole;
    if (w->pass < 7 || (w->found & found_bad_filter)) return refuse(w, refusal_png_data);
    // The decoder refuses a stream that leaves it fewer than 16 bits to read
    // ahead where it decodes a code, as at the last one of a stream with
    // nothing after it. The 4 bytes of the Adler-32 value are always enough.
    if (w->after_end < 2 || !(w->rows_for & rows_for_part)) return walk_whole;
    // An interlaced PNG's part, every pass in.
    if (w->format.interlaced) hand_on_rows(w->block, (size_t)w->granted.width * 4, w->granted, w->sink);
    return walk_rows;
}

// Whether every palette index the decoder will look up lies in the palette:
// the palette has an entry for every index the depth can hold, or every row
// was checked.
static int indices_known(const png_walk_state *w) {
    const png_format *f = &w->format;
    if (f->color != 3) return 1;
    if (w->seen & seen_apple) return 0;  // the decoder inflates its data otherwise
    if (f->depth <= 8 && f->palette_length >= 1 << f->depth) return 1;
    return (w->rows_for & rows_for_indices) && w->pass == 7 && !w->found;
}

walk_outcome png_walk(byte_reader *r, const row_sink *sink, png_delivery *out, intake_report *report) {
    out->decoder_growth = SIZE_MAX;
    png_walk_state *w = (png_walk_state *)calloc(1, sizeof *w);
    if (!w) {
        report->refusal = refusal_out_of_memory;
        return walk_refused;
    }
    w->reader = r;
    w->sink = sink;
    w->decoder_growth = SIZE_MAX;
    walk_outcome result = walk_chunks(w) ? judge_stream(w) : walk_refused;
    // Left to the decoder, a palette whose indices were not all seen to fit
    // is refused: a sound file has one palette ahead of its data, in a
    // stream any inflater reads.
    if (result == walk_whole && !indices_known(w)) result = refuse(w, refusal_png_palette);
    // The image data is the IDAT chunks' contents joined, and a chunk may be
    // empty; but stb_image 2.27 copies an empty one that comes before any
    // data into a block it has not made yet. Only a file it is to read
    // whole is refused for that.
    if (result == walk_whole && (w->seen & seen_empty_first_data)) result = refuse(w, refusal_png_chunk);
    // The decoder gathers the image data in a block it doubles as it goes,
    // before inflating it: a sound file may have more of it than its frame
    // needs, in empty blocks.
    const uint64_t gathered = 2 * w->data_bytes + 4096;
    out->decoder_growth = w->decoder_growth;
    if (out->decoder_growth != SIZE_MAX && gathered > out->decoder_growth)
        out->decoder_growth = gathered < (uint64_t)SIZE_MAX ? (size_t)gathered : SIZE_MAX;
    report->refusal = w->refusal;
    free(w->block);
    free(w->pass_pixels);
    free(w->z);
    free(w->input);
    free(w->rows);
    free(w);
    return result;
}
